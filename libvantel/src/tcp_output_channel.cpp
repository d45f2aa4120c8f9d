#include "tcp_output_channel.hpp"

#include <bson/bson.h>
#include <poll.h>

#include <cerrno>

namespace vantel {

namespace {

const uint32_t would_block = EAGAIN;

} // namespace

tcp_output_channel::tcp_output_channel(tcp_socket* socket) : _socket(socket) {}

bool tcp_output_channel::is_available() const { return _socket != nullptr && _socket->is_open(); }

void_result tcp_output_channel::write(const packet& p) {
    const bson_t* doc = p.wire_document.raw();
    if (doc == nullptr) return void_result("Packet has no wire document", 0);
    const uint8_t* data = bson_get_data(doc);
    const uint32_t length = doc->len;
    uint32_t sent = 0;
    while (sent < length) {
        result<uint32_t> step = _socket->send(data + sent, length - sent, tcp_socket::none);
        if (step) {
            sent += step.unwrap();
        } else if (step.code() != would_block) {
            return void_result(step.message(), 0);
        } else if (!wait_writable()) {
            _socket->close();
            return void_result("Peer accepted no data for 2 seconds; connection closed", 0);
        }
    }
    return true;
}

// True when the socket can take more bytes (or has an error for the next send to report).
bool tcp_output_channel::wait_writable() {
    pollfd watched = {_socket->fd(), POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&watched, 1, stall_timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace vantel
