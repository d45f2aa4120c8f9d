#pragma once
// A checked "robot/set_motor_state" command, parsed and applied in two steps so that the
// daemon can hold it until the end of a bus pass (pending_commands). Keys: "port" (int32,
// required), "mode", "direction" (int32, 0 to 3), "reset_position" (bool), "position_goal"
// (int32 ticks, whose register value, 250 units a tick, fits 32 bits), "velocity_goal"
// (int32, signed 16-bit range), "power" (int32, 0 or more, 100 and above full), "stop"
// (bool), "lease_ms" (int32, 10 to 10000; see leases).

#include <vantel/bson.hpp>

#include <cstdint>
#include <optional>

struct motor_command {
    uint8_t port = 0;
    std::optional<int32_t> mode;
    std::optional<int32_t> direction;
    std::optional<bool> reset_position;
    std::optional<int32_t> position_goal;
    std::optional<int32_t> velocity_goal;
    std::optional<int32_t> power;
    std::optional<bool> stop;
};

// Checks every key; throws std::invalid_argument with the refusal text.
motor_command parse_motor_command(const vantel::bson& document);
// Logs the port and writes the command's registers (nothing for ports above 3).
void apply_motor_command(const motor_command& command);
