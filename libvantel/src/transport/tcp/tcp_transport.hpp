#pragma once
// A client transport over TCP: open() connects its own new socket to the address.

#include "transport/stream_transport.hpp"
#include "transport/tcp/tcp_socket.hpp"

namespace vantel {

class tcp_transport : public stream_transport {
public:
    explicit tcp_transport(const socket_address& address);

private:
    // Opens the socket and connects it, waiting for the handshake.
    void_result connect(stream_socket& socket) override;
};

} // namespace vantel
