#include "transport/stream_output_channel.hpp"
#include "transport/would_block.hpp"

namespace vantel {

namespace {

// Pieces of documents gathered into one send; bounded so the list stays on the stack.
const int max_pieces = 64;

// Adds the pieces of `p` from byte `skip` on; false when they do not all fit.
bool gather(const packet& p, uint32_t skip, iovec* pieces, int& count, uint32_t& offered) {
    packet::piece wire[packet::max_wire_pieces];
    const int n = p.wire_pieces(wire);
    if (count + n > max_pieces) return false;
    for (int i = 0; i < n; ++i) {
        if (skip >= wire[i].length) {
            skip -= wire[i].length;
            continue;
        }
        pieces[count].iov_base = const_cast<uint8_t*>(wire[i].data) + skip;
        pieces[count].iov_len = wire[i].length - skip;
        offered += wire[i].length - skip;
        skip = 0;
        ++count;
    }
    return true;
}

} // namespace

stream_output_channel::stream_output_channel(stream_socket* socket) : _socket(socket) {}

bool stream_output_channel::is_available() const { return _socket != nullptr && _socket->is_open(); }

void_result stream_output_channel::queue(const packet& p) {
    if (p.wire_length() == 0) return void_result("Packet has no wire document", 0);
    // The stall clock starts when something first has to wait.
    if (_waiting.empty()) _last_progress = clock::now();
    _waiting.push_back(p);
    return true;
}

void_result stream_output_channel::write(const packet& p) {
    void_result queued = queue(p);
    if (queued.failure()) return queued;
    return flush();
}

void_result stream_output_channel::flush() {
    while (!_waiting.empty()) {
        if (!is_available()) return void_result("tcp_socket not open", 0);
        iovec pieces[max_pieces];
        int count = 0;
        uint32_t offered = 0;
        uint32_t skip = _front_offset;
        for (auto it = _waiting.begin(); it != _waiting.end() && gather(*it, skip, pieces, count, offered); ++it)
            skip = 0;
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

void stream_output_channel::consume(uint32_t sent) {
    if (sent > 0) _last_progress = clock::now();
    while (sent > 0) {
        const uint32_t left = _waiting.front().wire_length() - _front_offset;
        if (sent < left) {
            _front_offset += sent;
            return;
        }
        sent -= left;
        _waiting.pop_front();
        _front_offset = 0;
    }
}

output_channel::clock::time_point stream_output_channel::stall_deadline() const {
    if (_waiting.empty()) return clock::time_point::max();
    return _last_progress + std::chrono::milliseconds(stall_timeout_ms);
}

void stream_output_channel::abandon() {
    _waiting.clear();
    _front_offset = 0;
    // A reset, not a close: what the kernel still holds for this peer would otherwise trickle
    // out to it for as long as it takes, and keep its memory meanwhile.
    if (_socket != nullptr) _socket->reset();
}

} // namespace vantel
