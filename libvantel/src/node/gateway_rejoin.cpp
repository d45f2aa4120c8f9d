#include "node/gateway_rejoin.hpp"
#include "transport/local/local_socket.hpp"

#include <algorithm>

namespace vantel {

namespace {

const std::chrono::milliseconds handshake_limit{2000};
// How often a handshake in progress is looked at.
const std::chrono::milliseconds handshake_check{10};

} // namespace

void gateway_rejoin::lost(clock::time_point now) {
    _attempt.reset();
    _next_attempt = now + _delay.next();
}

std::unique_ptr<stream_socket> gateway_rejoin::poll(clock::time_point now) {
    if (!_attempt) {
        if (now < _next_attempt) return nullptr;
        // A gateway on this machine is reached at its local door, at once, when it has one.
        const int local = connect_local(_address);
        if (local >= 0) return std::make_unique<stream_socket>(local, _address);
        start_attempt(now);
        if (!_attempt) return nullptr;
    }
    result<bool> done = _attempt->connect_done();
    if (done.failure() || (!done.unwrap() && now >= _attempt_deadline)) {
        lost(now);
        return nullptr;
    }
    if (!done.unwrap()) return nullptr;
    return std::move(_attempt);
}

gateway_rejoin::clock::time_point gateway_rejoin::due(clock::time_point now) const {
    if (!_attempt) return _next_attempt;
    return std::min(_attempt_deadline, now + handshake_check);
}

void gateway_rejoin::start_attempt(clock::time_point now) {
    _attempt = std::make_unique<tcp_socket>();
    if (_attempt->open().failure() || _attempt->start_connect(_address).failure()) {
        lost(now);
        return;
    }
    _attempt_deadline = now + handshake_limit;
}

} // namespace vantel
