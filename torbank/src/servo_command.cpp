/*
 * Reads a servo document into a command, then writes to the port just the fields that hold a
 * value, the position ahead of the enable.
 */
#include "command_keys.hpp"

#include <torbank/servo_command.hpp>
#include <torbank/state_keys.hpp>

#include <coprocessor/register_accessors.hpp>

#include <algorithm>

namespace {

namespace command_key = torbank_keys::command;

// Position 2047 is the far end of the pulse range; more saturates there.
constexpr int32_t FarEnd = 2047;

} // namespace

servo_command parse_servo_command(const vantel::bson& document) {
    check_contract(torbank_keys::topic::SetServoState, document);
    servo_command command;
    command.port = required_port(document);
    command.position = optional_int32(document, command_key::Position);
    command.enabled = optional_bool(document, command_key::Enabled);
    return command;
}

void apply_servo_command(const servo_command& command) {
    log_port(command.port);
    // The cap comes before the narrowing cast: 3000 becomes 2047, and 70000 does too, where
    // casting first would wrap it to 4464.
    if (command.position) set_servo_position(command.port, static_cast<uint16_t>(std::min(*command.position, FarEnd)));
    if (command.enabled) set_servo_enabled(command.port, *command.enabled);
}
