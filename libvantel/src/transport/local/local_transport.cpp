/*
 * Supplies a stream transport's connect step: connect_local() yields an already connected
 * descriptor, which the socket adopts.
 */
#include "transport/local/local_transport.hpp"
#include "transport/local/local_socket.hpp"

namespace vantel {

local_transport::local_transport(const socket_address& address) : stream_transport(new stream_socket(), address) {}

void_result local_transport::connect(stream_socket& socket) {
    const int fd = connect_local(address());
    // Also taken under VANTEL_TCP_ONLY=1 or when the listener's backlog is full.
    if (fd < 0) return void_result("No local door to use for " + address().address, 0);
    socket.adopt(fd, address());
    return true;
}

} // namespace vantel
