/*
 * Gives the subcommands their common steps: checking numeric options, joining the gateway, and
 * spinning the bus for a limited time. flush and wait_for_subscribers are both spin_for with a
 * condition of their own, so they also end early when the tool is told to exit.
 */
#include "cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vantel_tool {

namespace {

// A CLI11 validator accepts by returning an empty string and refuses by returning the message.
CLI::Validator number_check(const char* name, bool zero_allowed) {
    return CLI::Validator(
        [zero_allowed, name](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // The whole text must be a number, so 1.5x is refused because parsing stops at the x.
            // Empty text needs its own test, since strtod leaves end on the terminator there too.
            // nan fails both comparisons.
            if (!text.empty() && *end == '\0' && (value > 0 || (zero_allowed && value == 0))) return "";
            return std::string("needs a ") + name + " number, not '" + text + "'";
        },
        zero_allowed ? "NONNEGATIVE" : "POSITIVE");
}

} // namespace

const CLI::Validator& positive() {
    // Built once and kept for the life of the program, so the returned reference stays valid.
    static const CLI::Validator check = number_check("positive", false);
    return check;
}

const CLI::Validator& non_negative() {
    static const CLI::Validator check = number_check("non-negative", true);
    return check;
}

std::shared_ptr<vantel::node> join_gateway(const std::string& name,
                                           const std::function<void(vantel::node&)>& before_start) {
    auto node = vantel::node::create_node(name);
    // Runs before the join, so subscriptions made here are in place when the node reaches the
    // gateway.
    before_start(*node);
    const vantel::void_result joined = vantel::join_local_gateway(*node);
    if (joined.failure()) {
        // EINVAL prints the join's own message; other failures get the general one.
        std::fprintf(stderr, "%s\n",
                     joined.code() == EINVAL ? joined.message().c_str() : "Could not connect to the vantel gateway");
        return nullptr;
    }
    // The node rejoins by itself; a long-running command says so, once each way.
    node->set_gateway_callback([](vantel::gateway_event event) {
        std::fprintf(stderr,
                     event == vantel::gateway_event::lost ? "vantel: the gateway went away; waiting for it\n"
                                                          : "vantel: rejoined the gateway\n");
    });
    return node;
}

// Ends at the first of three things: an exit request, done() returning true, or the deadline. They
// are tested before the first spin too, so a zero duration or a condition that already holds does
// no bus work. An empty done is skipped.
void spin_for(std::chrono::milliseconds duration, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!vantel::should_exit() && !(done && done()) && std::chrono::steady_clock::now() < deadline) {
        (void)vantel::spinner::spin_once();
        // Bus work wakes the wait; the queue draining into the socket does not, so a caller's
        // condition is looked at every millisecond as well.
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (done) left = std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(1));
        (void)vantel::spinner::wait_for_work(left);
    }
}

std::chrono::milliseconds milliseconds(double seconds) {
    // Fractions of a millisecond are cut off: 0.25 gives 250 and 0.0015 gives 1.
    return std::chrono::milliseconds(seconds > 0 ? static_cast<long long>(seconds * 1000) : 0);
}

// Written is enough: the gateway reads what a connection still holds before it drops it.
void flush(vantel::node& node, std::chrono::milliseconds timeout) {
    // Nothing tells the caller whether the queues emptied or the time ran out.
    spin_for(timeout, [&] { return node.out_queue_count() == 0; });
}

bool wait_for_subscribers(vantel::publisher& publisher, std::chrono::milliseconds timeout) {
    spin_for(timeout, [&] { return publisher.subscriber_count() > 0; });
    // Asked again because spin_for does not say why it ended.
    return publisher.subscriber_count() > 0;
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace vantel_tool
