#pragma once
// A client transport at the local door of a gateway on this machine (local_socket.hpp):
// open() connects a new socket to it, and fails when the gateway has no door to use, so
// that the caller joins over TCP instead.

#include "transport/stream_transport.hpp"

namespace vantel {

class local_transport : public stream_transport {
public:
    explicit local_transport(const socket_address& address);

private:
    void_result connect(stream_socket& socket) override;
};

} // namespace vantel
