#pragma once
// Pieces shared by the subcommands of the `vantel` tool.

#include <vantel/vantel.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantel_tool {

// A wrong command line: reported with the command's usage, exit status 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Exit status for usage errors and for a gateway that cannot be reached.
constexpr int exit_usage = 2;
constexpr int exit_no_gateway = 1;

// Arguments after the subcommand name: positional words and "--name value" options.
class arguments {
public:
    // `flags` lists the options that take no value (e.g. "--packed").
    arguments(const std::vector<std::string>& words, const std::vector<std::string>& flags);
    const std::vector<std::string>& positional() const { return _positional; }
    bool has(const std::string& name) const;
    // The option's value as a number; `fallback` when absent; usage_error when malformed.
    double number(const std::string& name, double fallback) const;
    // The option's value; `fallback` when absent.
    std::string text(const std::string& name, const std::string& fallback) const;
    // usage_error naming any option not in `known`.
    void only(const std::vector<std::string>& known) const;

private:
    std::vector<std::string> _positional;
    std::vector<std::pair<std::string, std::string>> _options;
};

// Creates the tool's node and joins the gateway at 127.0.0.1 on gateway_port(). The node's id line goes
// to standard error, so standard output carries only the command's own output.
// Returns null after printing "Could not connect to the vantel gateway".
// `before_start` runs between creating the node and joining (to subscribe first).
std::shared_ptr<vantel::node> join_gateway(
    const std::string& name, const std::function<void(vantel::node&)>& before_start = [](vantel::node&) {});

// Spins until nothing waits in the node's outgoing queues (at most `timeout`), so that what
// was published is on the wire before the node goes away.
void flush(vantel::node& node, std::chrono::milliseconds timeout);

// Spins the bus for `duration`, or until SIGINT or `done()` returns true.
void spin_for(std::chrono::milliseconds duration, const std::function<bool()>& done = {});

// Spins until the publisher has a remote subscriber or `timeout` passes; true when it has.
bool wait_for_subscribers(vantel::publisher& publisher, std::chrono::milliseconds timeout);

// One document as relaxed extended JSON on one line.
std::string to_json(const bson_t* document);

// Seconds since an arbitrary fixed point, from the monotonic clock.
double monotonic_seconds();

} // namespace vantel_tool
