/*
 * Reads the emergency stop's state from its topic and either prints it or publishes a reset and
 * waits for the outcome. `run_estop` subscribes while joining, then spins until a first state
 * document has been heard, because both actions need to know that something is reporting.
 * `take_state` writes each document into the shared `estop_state`, which `reset` and `print_state`
 * read. A refusal arrives separately, through `command_reports`.
 */
#include "command_reports.hpp"
#include "commands.hpp"

#include <torbank/state_keys.hpp>

#include <cstdio>
#include <ctime>

namespace vantel_tool {

namespace {

namespace topic = torbank_keys::topic;

struct estop_options {
    std::string action;
    double timeout = 3;
};

struct estop_state {
    // Goes up with each usable document, so a caller can tell a fresh state from one it already
    // had, even when the value is the same.
    unsigned heard = 0; // documents so far
    bool engaged = false;
    double since = 0;
};

// A document without a boolean engaged field is ignored entirely: neither the state nor `heard`
// changes, so it cannot pass for an answer.
void take_state(const vantel::bson& doc, estop_state& state) {
    bson_iter_t it;
    if (doc.raw() == nullptr || !bson_iter_init_find(&it, doc.raw(), torbank_keys::estop::Engaged)
        || !BSON_ITER_HOLDS_BOOL(&it))
        return;
    state.engaged = bson_iter_bool(&it);
    // The time is set anew from each document, so the time of an earlier stop does not linger when
    // this one carries none.
    state.since = bson_iter_init_find(&it, doc.raw(), torbank_keys::estop::Since) && BSON_ITER_HOLDS_DOUBLE(&it)
        ? bson_iter_double(&it)
        : 0;
    ++state.heard;
}

void print_state(const estop_state& state) {
    if (!state.engaged) {
        std::printf("not engaged\n");
        return;
    }
    const std::time_t seconds = static_cast<std::time_t>(state.since);
    std::tm utc{};
    char when[32] = "?";
    if (gmtime_r(&seconds, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    std::printf("engaged since %s\n", when);
}

// A reset the monitor refused is reported on torbank's refusal topic, for this tool's own
// packet; a reset it took shows as "not engaged" on robot/estop.
int reset(vantel::node& node, command_reports& reports, const estop_state& state, const estop_options& o) {
    auto publisher = node.advertise(topic::EstopReset);
    if (!wait_for_subscribers(*publisher, milliseconds(o.timeout))) {
        std::fprintf(stderr, "vantel estop reset: nobody takes resets (is pellar-estop running?)\n");
        return exit_failure;
    }
    // Taken just before publishing. A "not engaged" heard earlier must not count as the answer:
    // with `before` at 4, success needs a fifth document that says not engaged.
    const unsigned before = state.heard;
    reports.publish(*publisher, vantel::bson(bson_new(), true));
    spin_for(milliseconds(o.timeout),
             [&] { return !reports.refusals().empty() || (state.heard > before && !state.engaged); });
    // Refusals are looked at before the state, so a refused reset is reported with its reason and
    // not as a plain timeout.
    if (!reports.refusals().empty()) {
        std::fprintf(stderr, "vantel estop reset: refused: %s\n", reports.refusals().front().c_str());
        return exit_failure;
    }
    // Both cases mean the wait ran out: either no new state came, or the latest one still says
    // engaged.
    if (state.heard == before || state.engaged) {
        std::fprintf(stderr, "vantel estop reset: still engaged after %g s\n", o.timeout);
        return exit_failure;
    }
    std::printf("reset; nothing moves until a new command\n");
    return 0;
}

int run_estop(const estop_options& o) {
    // Declared before the subscriber and the node because the callback holds a reference to it;
    // destruction runs in reverse order, so the state outlives both.
    estop_state state;
    command_reports reports(topic::EstopReset);
    std::shared_ptr<vantel::subscriber> states;
    auto node = join_gateway("vantel-estop", [&](vantel::node& n) {
        states = n.subscribe(
            topic::Estop, [&](const vantel::bson& doc, void*) { take_state(doc, state); }, nullptr);
        reports.attach(n);
    });
    if (!node) return exit_failure;
    // The same timeout applies in full to each wait. A reset can go through three of them: this
    // one, the one for subscribers and the one for the answer, so about 9 s with the default of 3.
    spin_for(milliseconds(o.timeout), [&] { return state.heard > 0; });
    if (state.heard == 0) {
        std::fprintf(stderr, "vantel estop: nothing on %s within %g s (is pellar-estop running?)\n", topic::Estop,
                     o.timeout);
        return exit_failure;
    }
    // Without an action the string is empty, and the comma expression prints the state and yields
    // status 0.
    const int status = o.action == "reset" ? reset(*node, reports, state, o) : (print_state(state), 0);
    flush(*node, std::chrono::seconds(1));
    return status;
}

} // namespace

command add_estop(CLI::App& tool) {
    auto o = std::make_shared<estop_options>();
    CLI::App* app = tool.add_subcommand("estop", "Print the emergency stop's state, or reset it");
    app->add_option("action", o->action, "reset: release the latched emergency stop")->check(CLI::IsMember({"reset"}));
    // The default of 3 comes from `estop_options`, and `capture_default_str` makes the help text
    // show it.
    app->add_option("--timeout", o->timeout, "Seconds to wait for pellar-estop")
        ->capture_default_str()
        ->check(positive());
    app->footer("`vantel estop` prints \"engaged since TIME\" or \"not engaged\" as pellar-estop says on robot/estop.\n"
                "`vantel estop reset` publishes one reset on robot/estop_reset and exits 0 once robot/estop says\n"
                "not engaged, 1 with the reason otherwise (refused while the button is held). A reset restarts\n"
                "nothing: motors move again only on a new command.");
    return {app, [o] { return run_estop(*o); }};
}

} // namespace vantel_tool
