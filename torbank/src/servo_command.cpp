#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>

#include <coprocessor/register_accessors.hpp>

namespace {

struct servo_command {
    uint8_t port = 0;
    std::optional<uint16_t> position;
    std::optional<bool> enabled;
};

servo_command parse_servo_command(const vantel::bson& document) {
    servo_command command;
    command.port = static_cast<uint8_t>(required_int32(document, "port"));
    if (std::optional<int32_t> position = optional_int32(document, "position"))
        command.position = static_cast<uint16_t>(*position);
    command.enabled = optional_bool(document, "enabled");
    return command;
}

} // namespace

void handle_set_servo_state(const vantel::bson& document, void*) {
    std::optional<servo_command> command = parse_or_report(parse_servo_command, document);
    if (!command) return;
    log_port(command->port);
    if (command->port > LastServoPort) return;
    if (command->position) set_servo_position(command->port, *command->position);
    if (command->enabled) set_servo_enabled(command->port, *command->enabled);
}
