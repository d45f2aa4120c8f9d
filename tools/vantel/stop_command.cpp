/*
 * Publishes a stop and waits for the robot's own state to confirm it. run_stop attaches the
 * refusal reports and the state subscription while the node joins, makes sure someone listens on
 * the stop topic, publishes, then spins until robot_still accepts a state, the stop is refused or
 * time runs out. The state callback and the wait share two flags, published and still. Success
 * needs a confirming state and no refusal.
 */
#include "command_reports.hpp"
#include "commands.hpp"

#include <torbank/state_keys.hpp>

#include <cstdio>
#include <string>

namespace vantel_tool {

namespace {

namespace keys = torbank_keys;

struct stop_options {
    // Applied twice, to the wait for a subscriber and to the wait for the state, so a run can take
    // about double this.
    double timeout = 2;
};

// `found` may be read only after true; a null document or a path that leads nowhere gives false.
bool value_at(const bson_t* doc, const std::string& path, bson_iter_t& found) {
    bson_iter_t it;
    return doc != nullptr && bson_iter_init(&it, doc) && bson_iter_find_descendant(&it, path.c_str(), &found);
}

// An absent value or one of another type does not count as zero, so an incomplete state cannot
// pass for a stopped robot.
bool int_is_zero(const bson_t* doc, const std::string& path) {
    bson_iter_t it;
    return value_at(doc, path, it) && BSON_ITER_HOLDS_INT32(&it) && bson_iter_int32(&it) == 0;
}

bool bool_is_false(const bson_t* doc, const std::string& path) {
    bson_iter_t it;
    return value_at(doc, path, it) && BSON_ITER_HOLDS_BOOL(&it) && !bson_iter_bool(&it);
}

// Every motor off (open loop, direction off, no power) and every servo disabled, as the state says.
bool robot_still(const bson_t* state) {
    for (int port = 0; port < 4; ++port) {
        // A dotted path: for port 2 it ends in ".2.", and the Mode, Direction or Power key is
        // appended to it below.
        const std::string motor =
            std::string(keys::state::MotorStates) + "." + keys::state::MotorState + "." + std::to_string(port) + ".";
        const std::string servo =
            std::string(keys::state::ServoStates) + "." + keys::state::Enabled + "." + std::to_string(port);
        if (!int_is_zero(state, motor + keys::state::Mode) || !int_is_zero(state, motor + keys::state::Direction)
            || !int_is_zero(state, motor + keys::state::Power) || !bool_is_false(state, servo))
            return false;
    }
    return true;
}

int run_stop(const stop_options& o) {
    command_reports reports(keys::topic::Stop);
    bool published = false;
    bool still = false;
    std::shared_ptr<vantel::subscriber> states;
    auto node = join_gateway("vantel-stop", [&](vantel::node& n) {
        reports.attach(n);
        // Only states that arrive after the stop went out count: an earlier one may show the
        // robot still from before someone started it again.
        states = n.subscribe(
            keys::topic::RobotStates,
            [&](const vantel::bson& state, void*) {
                if (published && robot_still(state.raw())) still = true;
            },
            nullptr);
    });
    if (!node) return exit_failure;
    auto publisher = node->advertise(keys::topic::Stop);
    if (!wait_for_subscribers(*publisher, milliseconds(o.timeout))) {
        std::fprintf(stderr, "vantel stop: torbank does not take %s (no subscriber); nothing was stopped\n",
                     keys::topic::Stop);
        return exit_failure;
    }
    bson_t empty = BSON_INITIALIZER;
    reports.publish(*publisher, vantel::bson(&empty, false));
    published = true;
    // One still state is enough: a later one does not take the flag back.
    spin_for(milliseconds(o.timeout), [&] { return still || reports.all_refused(); });
    // Comes before the state check, as the robot may have been still anyway while the command was
    // refused.
    if (reports.print_refusals()) return exit_failure;
    if (!still) {
        std::fprintf(stderr,
                     "vantel stop: the robot state did not show every motor off and every servo disabled "
                     "within %g s\n",
                     o.timeout);
        return exit_failure;
    }
    return 0;
}

} // namespace

command add_stop(CLI::App& tool) {
    auto o = std::make_shared<stop_options>();
    CLI::App* app = tool.add_subcommand("stop", "Stop the robot: every motor off, every servo disabled");
    app->add_option("--timeout", o->timeout, "Seconds to wait for torbank and for the state that shows the stop")
        ->capture_default_str()
        ->check(non_negative());
    app->footer("Publishes one document on robot/stop, which torbank applies in one frame, and exits 0 once\n"
                "a robot state shows every motor off and every servo disabled; 1 with the reason otherwise.");
    return {app, [o] { return run_stop(*o); }};
}

} // namespace vantel_tool
