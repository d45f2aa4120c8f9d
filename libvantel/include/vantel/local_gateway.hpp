#pragma once
// Joining the gateway on this machine, as the robot's programs do: 127.0.0.1 at
// gateway_port() (VANTEL_PORT, or default_gateway_port).

#include <vantel/node.hpp>
#include <vantel/result.hpp>

#include <functional>

namespace vantel {

// How join_local_gateway() treats a gateway that does not answer.
struct gateway_wait {
    // Empty: one try, whose failure is the outcome. Set: tries again as start_waiting() does,
    // and this hears the first failure, once.
    std::function<void(const void_result&)> waiting;
    // Asked after each pause between tries; the join gives up once it turns false.
    std::function<bool()> keep_trying = [] { return true; };
};

// node.start("127.0.0.1", gateway_port()), once or waiting as `wait` says. A VANTEL_PORT that
// is no port number fails at once, with gateway_port()'s message and code EINVAL (a connection
// to loopback never fails with that code), so a program can word the two cases apart.
[[nodiscard]] void_result join_local_gateway(node& n, const gateway_wait& wait = {});

} // namespace vantel
