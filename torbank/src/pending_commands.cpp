#include <torbank/pending_commands.hpp>

namespace {

template <typename T>
std::optional<T> newer(const std::optional<T>& earlier, const std::optional<T>& later) {
    return later ? later : earlier;
}

} // namespace

// The motor's fields interact when applied: power and direction put the motor in mode 0,
// and a stop ends in mode 0 with the direction off. An earlier key is kept only where the
// later command would not have overwritten its effect.
motor_command merge_motor_commands(const motor_command& earlier, const motor_command& later) {
    motor_command merged = later;
    merged.position_goal = newer(earlier.position_goal, later.position_goal);
    merged.velocity_goal = newer(earlier.velocity_goal, later.velocity_goal);
    merged.power = newer(earlier.power, later.power);
    merged.reset_position = earlier.reset_position.value_or(false) ? earlier.reset_position : later.reset_position;
    const bool later_sets_mode = later.mode || later.power || later.direction || later.stop;
    if (earlier.stop && (later.direction || later.mode)) {
        // The later direction or mode comes after the earlier stop, which only leaves the
        // direction off behind it.
        if (!later.direction) merged.direction = 0;
        return merged;
    }
    merged.stop = newer(earlier.stop, later.stop);
    merged.direction = newer(earlier.direction, later.direction);
    if (!later_sets_mode) merged.mode = earlier.mode;
    return merged;
}

servo_command merge_servo_commands(const servo_command& earlier, const servo_command& later) {
    servo_command merged = later;
    merged.position = newer(earlier.position, later.position);
    merged.enabled = newer(earlier.enabled, later.enabled);
    return merged;
}

void pending_commands::add(const motor_command& command, uint32_t sender) {
    if (command.port >= Ports) return; // refused by the contract before; never an index past the end
    std::optional<waiting<motor_command>>& slot = _motors[command.port];
    slot = waiting<motor_command>{slot ? merge_motor_commands(slot->command, command) : command, sender};
}

void pending_commands::add(const servo_command& command, uint32_t sender) {
    if (command.port >= Ports) return; // refused by the contract before; never an index past the end
    std::optional<waiting<servo_command>>& slot = _servos[command.port];
    slot = waiting<servo_command>{slot ? merge_servo_commands(slot->command, command) : command, sender};
}

void pending_commands::apply(commanders& table) {
    for (std::optional<waiting<motor_command>>& slot : _motors) {
        if (!slot) continue;
        apply_motor_command(slot->command);
        table.commanded(commanders::device::motor, slot->command.port, slot->sender);
        slot.reset();
    }
    for (std::optional<waiting<servo_command>>& slot : _servos) {
        if (!slot) continue;
        apply_servo_command(slot->command);
        table.commanded(commanders::device::servo, slot->command.port, slot->sender);
        slot.reset();
    }
}

void pending_commands::drop_from(uint32_t sender) {
    for (auto& slot : _motors)
        if (slot && slot->sender == sender) slot.reset();
    for (auto& slot : _servos)
        if (slot && slot->sender == sender) slot.reset();
}

void pending_commands::clear() {
    for (auto& slot : _motors) slot.reset();
    for (auto& slot : _servos) slot.reset();
}
