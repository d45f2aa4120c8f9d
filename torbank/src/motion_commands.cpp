/*
 * Takes motor and servo commands through the emergency-stop check, the parse and the lateness
 * check, then holds them until apply() writes them out and records their senders. A lease starts
 * when its command is taken, not when it is applied. A stop, an engaged emergency stop or a
 * departed node removes the waiting commands it concerns, so a later apply() does not set them
 * going.
 */
#include <torbank/leases.hpp>
#include <torbank/motion_commands.hpp>
#include <torbank/safe_state.hpp>

#include <vantel/log.hpp>

#include <stdexcept>
#include <string>

namespace {

// Turns a parse failure into the refusal text; `command` is then left unchanged.
template <typename Command>
command_refusal parse_into(Command (*parse)(const vantel::bson&), const vantel::bson& document, Command& command) {
    try {
        command = parse(document);
    } catch (const std::invalid_argument& bad) {
        return std::string(bad.what());
    }
    return std::nullopt;
}

} // namespace

// One fixed text, so that the log's hold-back of repeated lines keeps a flood of late
// commands to a line every few seconds.
bool motion_commands::late(const command_packet& packet) {
    const uint32_t sender = static_cast<uint32_t>(packet.sender);
    // A lateness equal to the bound still passes.
    if (_ages.lateness(sender, packet.stamp, command_age::clock::now()) <= StaleCommandBound) return false;
    vantel::log::warning("Dropped a motor or servo command that arrived more than "
                         + std::to_string(StaleCommandBound.count()) + " ms late");
    return true;
}

command_refusal motion_commands::take_motor(const command_packet& packet) {
    if (_latch.engaged()) return std::string(EstopEngagedRefusal);
    motor_command command;
    if (command_refusal refusal = parse_into(parse_motor_command, packet.msg, command)) return refusal;
    // Parsing comes first, so a malformed command is refused even when late; a well-formed late
    // one is dropped without a refusal and neither waits nor renews a lease.
    if (late(packet)) return std::nullopt;
    _pending.add(command, static_cast<uint32_t>(packet.sender));
    torbank_leases().commanded(leases::device::motor, packet, leases::clock::now());
    return std::nullopt;
}

command_refusal motion_commands::take_servo(const command_packet& packet) {
    if (_latch.engaged()) return std::string(EstopEngagedRefusal);
    servo_command command;
    if (command_refusal refusal = parse_into(parse_servo_command, packet.msg, command)) return refusal;
    if (late(packet)) return std::nullopt;
    _pending.add(command, static_cast<uint32_t>(packet.sender));
    torbank_leases().commanded(leases::device::servo, packet, leases::clock::now());
    return std::nullopt;
}

void motion_commands::apply() { _pending.apply(_table); }

void motion_commands::node_gone(uint32_t node) {
    // Waiting commands go too, or the next apply() would carry them out and record the departed
    // node as commander again.
    _pending.drop_from(node);
    _ages.forget(node);
    _table.node_gone(node);
}

void motion_commands::stopped_everything() {
    _pending.clear();
    _table.forget_all();
}

void motion_commands::estop_state(const vantel::bson& document) {
    switch (_latch.on_state(document)) {
    case estop_latch::change::engaged:
        // Waiting commands are cleared before the safe state is written, so apply() has nothing
        // old to write over it, and with the leases cleared no earlier deadline fires later.
        stopped_everything();
        torbank_leases().clear();
        (void)write_safe_state();
        vantel::log::warning("The emergency stop is engaged: motors off, servos disabled; motor and servo "
                             "commands are refused until it is reset");
        break;
    case estop_latch::change::released:
        vantel::log::notice("The emergency stop was reset; nothing moves until a new command");
        break;
    case estop_latch::change::none: break;
    }
}

void motion_commands::estop_reset() { _latch.on_reset(); }
