# TCP sockets, stream framing, transports, the TCP server and the I/O thread.
set(VANTEL_TRANSPORT_SOURCES
  src/tcp_socket.cpp
  src/local_socket.cpp
  src/network_interface.cpp
  src/dynamic_circular_buffer.cpp
  src/document_buffers.cpp
  src/tcp_input_channel.cpp
  src/receive_budget.cpp
  src/tcp_output_channel.cpp
  src/tcp_transport.cpp
  src/tcp_server.cpp
  src/peer_credentials.cpp
  src/droppable_queue.cpp
  src/tcp_thread.cpp
)
