#include "transport/tcp/tcp_transport.hpp"

namespace vantel {

tcp_transport::tcp_transport(const socket_address& address) : stream_transport(new tcp_socket(), address) {}

void_result tcp_transport::connect(stream_socket& socket) {
    // The socket is the one the constructor made.
    auto& tcp = static_cast<tcp_socket&>(socket);
    void_result opened = tcp.open();
    if (opened.failure()) return opened;
    return tcp.connect(address());
}

} // namespace vantel
