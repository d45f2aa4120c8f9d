#pragma once
// Connection attempts to a gateway whose link was lost, until one succeeds: each attempt is
// a connect that never blocks the spinning thread. Attempts follow a retry_delay, which
// starts short again only once a gateway has answered on a new link, so a gateway that
// accepts and at once closes (refusing this user, or full) is not hammered either.
// Spinning thread only.

#include "node/retry_delay.hpp"
#include "transport/tcp/tcp_socket.hpp"

#include <vantel/socket_address.hpp>

#include <chrono>
#include <memory>

namespace vantel {

class gateway_rejoin {
public:
    using clock = std::chrono::steady_clock;

    explicit gateway_rejoin(const socket_address& address) : _address(address) {}

    // The link is gone: the next attempt starts after the next retry delay.
    void lost(clock::time_point now);
    // Moves the attempts on; the connected socket once one has succeeded, else null.
    std::unique_ptr<stream_socket> poll(clock::time_point now);
    // The gateway has spoken on the new link: the next loss is retried quickly again.
    void answered() { _delay.reset(); }

    const socket_address& address() const { return _address; }
    // When poll() next has something to do: the next attempt, or a look at the handshake.
    clock::time_point due(clock::time_point now) const;

private:
    void start_attempt(clock::time_point now);

    socket_address _address;
    retry_delay _delay;
    std::unique_ptr<tcp_socket> _attempt;
    clock::time_point _next_attempt;
    // A handshake that has not finished by then is given up (a gateway that stopped accepting).
    clock::time_point _attempt_deadline;
};

} // namespace vantel
