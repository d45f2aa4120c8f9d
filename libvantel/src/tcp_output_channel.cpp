#include "tcp_output_channel.hpp"
#include "would_block.hpp"

#include <bson/bson.h>

namespace vantel {

namespace {

// Documents gathered into one send; bounded so the piece list stays on the stack.
const int max_pieces = 64;

const bson_t* wire_of(const packet& p) { return p.wire_document.raw(); }

} // namespace

tcp_output_channel::tcp_output_channel(tcp_socket* socket) : _socket(socket) {}

bool tcp_output_channel::is_available() const { return _socket != nullptr && _socket->is_open(); }

void_result tcp_output_channel::queue(const packet& p) {
    if (wire_of(p) == nullptr) return void_result("Packet has no wire document", 0);
    // The stall clock starts when something first has to wait.
    if (_waiting.empty()) _last_progress = clock::now();
    _waiting.push_back(p);
    return true;
}

void_result tcp_output_channel::write(const packet& p) {
    void_result queued = queue(p);
    if (queued.failure()) return queued;
    return flush();
}

void_result tcp_output_channel::flush() {
    while (!_waiting.empty()) {
        if (!is_available()) return void_result("tcp_socket not open", 0);
        iovec pieces[max_pieces];
        int count = 0;
        uint32_t offered = 0;
        for (auto it = _waiting.begin(); it != _waiting.end() && count < max_pieces; ++it, ++count) {
            const bson_t* doc = wire_of(*it);
            const uint32_t skip = count == 0 ? _front_offset : 0;
            pieces[count].iov_base = const_cast<uint8_t*>(bson_get_data(doc)) + skip;
            pieces[count].iov_len = doc->len - skip;
            offered += doc->len - skip;
        }
        result<uint32_t> sent = _socket->send_pieces(pieces, count);
        if (sent.failure()) {
            if (sent.code() == would_block) return true;
            _waiting.clear();
            _front_offset = 0;
            return void_result(sent.message(), 0);
        }
        consume(sent.unwrap());
        if (sent.unwrap() < offered) return true; // the socket is full
    }
    return true;
}

void tcp_output_channel::consume(uint32_t sent) {
    if (sent > 0) _last_progress = clock::now();
    while (sent > 0) {
        const uint32_t left = wire_of(_waiting.front())->len - _front_offset;
        if (sent < left) {
            _front_offset += sent;
            return;
        }
        sent -= left;
        _waiting.pop_front();
        _front_offset = 0;
    }
}

output_channel::clock::time_point tcp_output_channel::stall_deadline() const {
    if (_waiting.empty()) return clock::time_point::max();
    return _last_progress + std::chrono::milliseconds(stall_timeout_ms);
}

void tcp_output_channel::abandon() {
    _waiting.clear();
    _front_offset = 0;
    // A reset, not a close: what the kernel still holds for this peer would otherwise trickle
    // out to it for as long as it takes, and keep its memory meanwhile.
    if (_socket != nullptr) _socket->reset();
}

} // namespace vantel
