# Stream sockets and framing, the transports (tcp/, local/), the server and the I/O thread.
set(VANTEL_TRANSPORT_SOURCES
  src/transport/tcp/tcp_socket.cpp
  src/transport/local/local_socket.cpp
  src/transport/network_interface.cpp
  src/transport/dynamic_circular_buffer.cpp
  src/transport/document_buffers.cpp
  src/transport/stream_input_channel.cpp
  src/transport/receive_budget.cpp
  src/transport/stream_output_channel.cpp
  src/transport/tcp/tcp_transport.cpp
  src/transport/stream_server.cpp
  src/transport/peer_credentials.cpp
  src/transport/droppable_queue.cpp
  src/transport/flow_control.cpp
  src/transport/connection.cpp
  src/transport/io_thread.cpp
)
