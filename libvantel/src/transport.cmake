# TCP sockets, stream framing, transports, the TCP server and the I/O thread.
set(VANTEL_TRANSPORT_SOURCES
  src/tcp_socket.cpp
  src/dynamic_circular_buffer.cpp
  src/network_interface.cpp
)
