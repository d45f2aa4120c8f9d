// torbank: the robot state daemon. Joins the bus (waiting for the gateway), then forever publishes the co-processor's
// state and the daemon's settings and applies the commands that arrive.

#include <torbank/command_errors.hpp>
#include <torbank/commanders.hpp>
#include <torbank/cycle.hpp>
#include <torbank/leases.hpp>
#include <torbank/led.hpp>
#include <torbank/state_keys.hpp>

#include <vantel/gateway_port.hpp>
#include <vantel/log.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <sys/prctl.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

namespace topic = torbank_keys::topic;

std::shared_ptr<vantel::publisher> advertise_droppable(vantel::node& node, const char* topic) {
    std::shared_ptr<vantel::publisher> publisher = node.advertise(topic);
    publisher->set_droppable(true);
    return publisher;
}

// The subscriptions live as long as the process. Refusals are reported on the error stream
// and on "torbank/command_errors"; the sender of an applied motor or servo command becomes
// its commander, so that what a node set going stops when it leaves, and holds its lease.
std::vector<std::shared_ptr<vantel::subscriber>> subscribe_commands(vantel::node& node, commanders& table) {
    const std::shared_ptr<vantel::publisher> errors = node.advertise(CommandErrorsTopic);
    auto commanded = [&table](commanders::device kind) {
        const leases::device leased = kind == commanders::device::motor ? leases::device::motor : leases::device::servo;
        return [&table, kind, leased](const command_packet& packet) {
            table.commanded(kind, packet);
            torbank_leases().commanded(leased, packet, leases::clock::now());
        };
    };
    return {
        subscribe_command(node, topic::SetTorbankState, apply_set_torbank_state, errors),
        subscribe_command(node, topic::SetDigitalState, apply_set_digital_state, errors),
        subscribe_command(node, topic::SetMotorState, apply_set_motor_state, errors,
                          commanded(commanders::device::motor)),
        subscribe_command(node, topic::SetPidState, apply_set_pid_state, errors),
        subscribe_command(node, topic::SetServoState, apply_set_servo_state, errors,
                          commanded(commanders::device::servo)),
        subscribe_command(node, topic::Stop, apply_stop_everything, errors,
                          [&table](const command_packet&) { table.clear(); }),
    };
}

void report_gateway(vantel::gateway_event event) {
    if (event == vantel::gateway_event::lost)
        vantel::log::warning("Lost the vantel master; rejoining when it is back");
    else
        vantel::log::notice("Rejoined the vantel master");
}

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The link's 50 us pause after each exchange and the cycle's timed waits would otherwise
    // oversleep by the default 50 us slack: the pause alone was 40 % of a delay-0 cycle and a
    // motor command, which makes three exchanges, waited 150 us more to reach its register.
    (void)prctl(PR_SET_TIMERSLACK, 1UL);
    const vantel::result<uint16_t> port = vantel::gateway_port();
    if (port.failure()) {
        vantel::log::error(port.message());
        return 1;
    }
    std::shared_ptr<vantel::node> node = vantel::node::create_node("torbank");
    // The gateway may start after torbank, or restart under it: wait for it, then follow it.
    (void)vantel::start_waiting(*node, "127.0.0.1", port.unwrap(), [](const vantel::void_result& failed) {
        vantel::log::warning("Failed to contact vantel master (" + failed.message() + "); waiting for it");
    });
    node->set_gateway_callback(report_gateway);
    std::shared_ptr<vantel::publisher> states = advertise_droppable(*node, topic::RobotStates);
    std::shared_ptr<vantel::publisher> settings = advertise_droppable(*node, topic::TorbankState);
    commanders table;
    std::vector<std::shared_ptr<vantel::subscriber>> subscriptions = subscribe_commands(*node, table);
    node->set_node_gone_callback([&table](uint32_t id) { table.node_gone(id); });
    // The link's first use: the SPI device is opened here, after the bus is joined.
    config_led();
    state_cycle cycle(states, settings);
    for (;;) cycle.run_once();
}
