#pragma once
// A checked "robot/set_servo_state" command, parsed and applied in two steps so that the
// daemon can hold it until the end of a bus pass (pending_commands). Keys: "port" (int32,
// required), "position" (int32, 0 or more, 2047 and above the far end), "enabled" (bool),
// "lease_ms" (int32, 10 to 10000; see leases).

#include <vantel/bson.hpp>

#include <cstdint>
#include <optional>

struct servo_command {
    uint8_t port = 0;
    std::optional<int32_t> position;
    std::optional<bool> enabled;
};

// Checks every key; throws std::invalid_argument with the refusal text.
servo_command parse_servo_command(const vantel::bson& document);
// Logs the port and writes the command's registers (nothing for ports above 3).
void apply_servo_command(const servo_command& command);
