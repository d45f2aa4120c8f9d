#pragma once
// Pieces shared by the subcommands of the `vantel` tool.

#include <vantel/vantel.hpp>

#include <CLI/CLI.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantel_tool {

// A wrong command line found after parsing (e.g. a JSON argument that does not parse):
// reported like a parse error, exit status 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int exit_usage = 2;
// A gateway that cannot be reached, a file that cannot be read, a command that was refused.
constexpr int exit_failure = 1;

// Option checks whose messages name the value given ("--rate: needs a positive number, not 'x'").
const CLI::Validator& positive();
const CLI::Validator& non_negative();

// Creates the tool's node and joins the local gateway (vantel::join_local_gateway). Standard output
// carries only the command's own output.
// Returns null after printing "Could not connect to the vantel gateway".
// `before_start` runs between creating the node and joining (to subscribe first).
std::shared_ptr<vantel::node> join_gateway(
    const std::string& name, const std::function<void(vantel::node&)>& before_start = [](vantel::node&) {});

// Spins until nothing waits in the node's outgoing queues (at most `timeout`), so that what
// was published is on the wire before the node goes away.
void flush(vantel::node& node, std::chrono::milliseconds timeout);

// Spins the bus for `duration`, or until SIGINT or `done()` returns true.
void spin_for(std::chrono::milliseconds duration, const std::function<bool()>& done = {});

// Seconds as the milliseconds spin_for takes; negative becomes 0.
std::chrono::milliseconds milliseconds(double seconds);

// Spins until the publisher has a remote subscriber or `timeout` passes; true when it has.
bool wait_for_subscribers(vantel::publisher& publisher, std::chrono::milliseconds timeout);

// Seconds since an arbitrary fixed point, from the monotonic clock.
double monotonic_seconds();

} // namespace vantel_tool
