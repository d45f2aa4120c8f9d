#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>

#include <coprocessor/register_accessors.hpp>

namespace {

struct motor_command {
    uint8_t port = 0;
    std::optional<uint8_t> mode;
    std::optional<uint8_t> direction;
    std::optional<bool> reset_position;
    std::optional<int32_t> position_goal;
    std::optional<int32_t> velocity_goal;
    std::optional<uint16_t> power;
    std::optional<bool> stop;
};

motor_command parse_motor_command(const vantel::bson& document) {
    motor_command command;
    command.port = static_cast<uint8_t>(required_int32(document, "port"));
    command.mode = optional_motor_field(document, "mode");
    command.direction = optional_motor_field(document, "direction");
    command.reset_position = optional_bool(document, "reset_position");
    command.position_goal = optional_int32(document, "position_goal");
    command.velocity_goal = optional_int32(document, "velocity_goal");
    if (std::optional<int32_t> power = optional_int32(document, "power")) command.power = static_cast<uint16_t>(*power);
    command.stop = optional_bool(document, "stop");
    return command;
}

// Power and direction set mode 0 before their own write, so mode comes after them and a
// stop comes last: a command with "mode" ends in that mode, one with "stop" ends stopped.
void apply_motor_command(const motor_command& command) {
    const uint8_t port = command.port;
    if (command.position_goal) set_motor_goal_position(port, *command.position_goal);
    if (command.velocity_goal) set_motor_goal_velocity(port, *command.velocity_goal);
    if (command.power) set_motor_pwm(port, static_cast<uint8_t>(*command.power));
    if (command.reset_position.value_or(false)) clear_motor_bemf(port);
    if (command.direction) set_motor_direction(port, *command.direction);
    if (command.mode) set_motor_mode(port, *command.mode);
    if (command.stop) set_motor_stop(port, *command.stop);
}

} // namespace

void handle_set_motor_state(const vantel::bson& document, void*) {
    std::optional<motor_command> command = parse_or_report(parse_motor_command, document);
    if (!command) return;
    log_port(command->port);
    if (command->port > LastMotorPort) return;
    apply_motor_command(*command);
}
