/*
 * Connects each command topic to the code that carries it out and returns the subscriptions as one
 * list. Motor and servo commands go through the shared motion_commands object, while state,
 * digital and PID commands go to plain handler functions; both kinds share one publisher for
 * refusals.
 */
#include <torbank/command_errors.hpp>
#include <torbank/command_topics.hpp>
#include <torbank/state_keys.hpp>

namespace topic = torbank_keys::topic;

// The handlers keep a reference to `motion`, so it has to outlive the returned subscriptions.
std::vector<std::shared_ptr<vantel::subscriber>> subscribe_commands(vantel::node& node, motion_commands& motion) {
    const std::shared_ptr<vantel::publisher> errors = node.advertise(CommandErrorsTopic);
    return {
        subscribe_command(node, topic::SetTorbankState, apply_set_torbank_state, errors),
        subscribe_command(node, topic::SetDigitalState, apply_set_digital_state, errors),
        subscribe_packet_command(
            node, topic::SetMotorState, [&motion](const command_packet& p) { return motion.take_motor(p); }, errors),
        subscribe_command(node, topic::SetPidState, apply_set_pid_state, errors),
        subscribe_packet_command(
            node, topic::SetServoState, [&motion](const command_packet& p) { return motion.take_servo(p); }, errors),
        subscribe_packet_command(
            node, topic::Stop,
            [&motion](const command_packet& p) {
                command_refusal refusal = apply_stop_everything(p.msg);
                // A refused stop leaves the waiting commands and the commander records as they
                // are.
                if (!refusal) motion.stopped_everything();
                return refusal;
            },
            errors),
        node.subscribe(
            topic::Estop, [&motion](const vantel::bson& doc, void*) { motion.estop_state(doc); }, nullptr),
        node.subscribe(
            topic::EstopReset, [&motion](const vantel::bson&, void*) { motion.estop_reset(); }, nullptr),
    };
}
