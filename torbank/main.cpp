// torbank: the robot state daemon. Puts the robot in its safe state, joins the bus (waiting
// for the gateway), then publishes the co-processor's state and the daemon's settings and
// applies the commands that arrive, until SIGINT or SIGTERM, when it stops the robot again.

#include <torbank/command_topics.hpp>
#include <torbank/cycle.hpp>
#include <torbank/estop_state_file.hpp>
#include <torbank/led.hpp>
#include <torbank/motion_commands.hpp>
#include <torbank/safe_state.hpp>
#include <torbank/state_keys.hpp>

#include <vantel/gateway_port.hpp>
#include <vantel/local_gateway.hpp>
#include <vantel/log.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace topic = torbank_keys::topic;

const char* const Usage = "usage: torbank [--estop-state FILE]\n"
                          "  --estop-state FILE  pellar-estop's state file, read at start so that torbank started\n"
                          "                      while the emergency stop is engaged starts stopped\n"
                          "                      (default /var/lib/pellar/estop-latch)\n"
                          "The robot state daemon: publishes robot/robot_states and applies the robot/set_*\n"
                          "commands; see torbank's README for topics and keys.\n";

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "torbank: %s\n%s", message.c_str(), Usage);
    std::exit(2);
}

std::string parse_options(int argc, char** argv) {
    std::string estop_state = estop_state_file::DefaultPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        if (arg != "--estop-state" || i + 1 == argc || *argv[i + 1] == '\0') usage_error("unknown argument " + arg);
        estop_state = argv[++i];
    }
    return estop_state;
}

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

// The cycle notices the flag within one pause; the link's exchanges are restarted, not failed.
void handle_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) (void)sigaction(sig, &action, nullptr);
}

estop_latch latch_at_start(const std::string& path) {
    const estop_state_file::latch file = estop_state_file::read(path);
    if (file.engaged)
        vantel::log::warning("The emergency stop is engaged (" + path
                             + "): motor and servo commands are refused until it is reset");
    return estop_latch(file.engaged, file.since);
}

std::shared_ptr<vantel::publisher> advertise_droppable(vantel::node& node, const char* topic) {
    std::shared_ptr<vantel::publisher> publisher = node.advertise(topic);
    publisher->set_droppable(true);
    return publisher;
}

// The subscriptions live as long as the process. Refusals are reported on the error stream
// and on "torbank/command_errors"; motor and servo commands take their way through
// motion_commands (the e-stop latch, leases, newest-wins per port, commanders).
void report_gateway(vantel::gateway_event event) {
    if (event == vantel::gateway_event::lost)
        vantel::log::warning("Lost the vantel master; rejoining when it is back");
    else
        vantel::log::notice("Rejoined the vantel master");
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string estop_state = parse_options(argc, argv);
    // The link's 50 us pause after each exchange and the cycle's timed waits would otherwise
    // oversleep by the default 50 us slack: the pause alone was 40 % of a delay-0 cycle and a
    // motor command, which makes three exchanges, waited 150 us more to reach its register.
    (void)prctl(PR_SET_TIMERSLACK, 1UL);
    // A wrong VANTEL_PORT ends torbank before it touches the robot.
    const vantel::result<uint16_t> port = vantel::gateway_port();
    if (port.failure()) {
        vantel::log::error(port.message());
        return 1;
    }
    start_safe_state_watcher();
    handle_stop_signals();
    // Whatever an earlier torbank or program left running stops before anything else, even
    // while the gateway is not up yet.
    if (write_safe_state()) vantel::log::notice("Starting from the safe state: motors off, servos disabled");
    motion_commands motion(latch_at_start(estop_state));
    std::shared_ptr<vantel::node> node = vantel::node::create_node("torbank");
    // The gateway may start after torbank, or restart under it: wait for it, then follow it.
    vantel::gateway_wait wait;
    wait.waiting = [](const vantel::void_result& failed) {
        vantel::log::warning("Failed to contact vantel master (" + failed.message() + "); waiting for it");
    };
    wait.keep_trying = [] { return stop_signal == 0; };
    (void)vantel::join_local_gateway(*node, wait);
    node->set_gateway_callback(report_gateway);
    std::shared_ptr<vantel::publisher> states = advertise_droppable(*node, topic::RobotStates);
    std::shared_ptr<vantel::publisher> settings = advertise_droppable(*node, topic::TorbankState);
    std::vector<std::shared_ptr<vantel::subscriber>> subscriptions = subscribe_commands(*node, motion);
    node->set_node_gone_callback([&motion](uint32_t id) { motion.node_gone(id); });
    config_led();
    state_cycle cycle(states, settings, [&motion] { motion.apply(); });
    while (stop_signal == 0) cycle.run_once();
    const int sig = stop_signal;
    if (write_safe_state())
        vantel::log::notice("Stopped by signal " + std::to_string(sig) + ": motors off, servos disabled");
    subscriptions.clear();
    (void)node->stop();
    return 0;
}
