#pragma once
// Connection attempts to a gateway whose link was lost, until one succeeds: each attempt is
// a connect that never blocks the spinning thread, and a failed one is retried after a
// retry_delay. Spinning thread only.

#include "retry_delay.hpp"
#include "tcp_socket.hpp"

#include <vantel/socket_address.hpp>

#include <chrono>
#include <memory>

namespace vantel {

class gateway_rejoin {
public:
    using clock = std::chrono::steady_clock;

    // The first attempt starts a first retry delay after `now`.
    gateway_rejoin(const socket_address& address, clock::time_point now);

    // Moves the attempts on; the connected socket once one has succeeded, else null.
    std::unique_ptr<tcp_socket> poll(clock::time_point now);

private:
    void start_attempt(clock::time_point now);
    void retry_later(clock::time_point now);

    socket_address _address;
    retry_delay _delay;
    std::unique_ptr<tcp_socket> _attempt;
    clock::time_point _next_attempt;
    // A handshake that has not finished by then is given up (a gateway that stopped accepting).
    clock::time_point _attempt_deadline;
};

} // namespace vantel
