#include "command_keys.hpp"

#include <torbank/motor_command.hpp>
#include <torbank/state_keys.hpp>

#include <coprocessor/register_accessors.hpp>
#include <coprocessor/register_map.hpp>

#include <algorithm>

namespace {

namespace command_key = torbank_keys::command;

// The contract bounds the goal position so that its register value (250 units a tick) fits.
static_assert(Private::reg::rev3::UnitsPerTick == 250, "the contract's goal position limit assumes 250 units a tick");
// Power 100 is the full PWM duty; more saturates there, as the duty itself does.
constexpr int32_t FullPower = 100;

} // namespace

motor_command parse_motor_command(const vantel::bson& document) {
    check_contract(torbank_keys::topic::SetMotorState, document);
    motor_command command;
    command.port = required_port(document);
    command.mode = optional_int32(document, command_key::Mode);
    command.direction = optional_int32(document, command_key::Direction);
    command.reset_position = optional_bool(document, command_key::ResetPosition);
    command.position_goal = optional_int32(document, command_key::PositionGoal);
    command.velocity_goal = optional_int32(document, command_key::VelocityGoal);
    command.power = optional_int32(document, command_key::Power);
    command.stop = optional_bool(document, command_key::Stop);
    return command;
}

// Power and direction set mode 0 before their own write, so mode comes after them and a
// stop comes last: a command with "mode" ends in that mode, one with "stop" ends stopped.
void apply_motor_command(const motor_command& command) {
    const uint8_t port = command.port;
    log_port(port);
    if (command.position_goal) set_motor_goal_position(port, *command.position_goal);
    if (command.velocity_goal) set_motor_goal_velocity(port, *command.velocity_goal);
    if (command.power) set_motor_pwm(port, static_cast<uint8_t>(std::min(*command.power, FullPower)));
    if (command.reset_position.value_or(false)) clear_motor_bemf(port);
    if (command.direction) set_motor_direction(port, static_cast<uint8_t>(*command.direction));
    if (command.mode) set_motor_mode(port, static_cast<uint8_t>(*command.mode));
    if (command.stop) set_motor_stop(port, *command.stop);
}
