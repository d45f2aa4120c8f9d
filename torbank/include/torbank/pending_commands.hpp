#pragma once
// Motor and servo commands wait here from their arrival until the end of the bus pass that
// delivered them, one per port: a later command for a port takes the place of the one still
// waiting, so a flood of commands costs register writes only for the newest of each pass,
// never a backlog. The later command's keys win and the earlier one's other keys are kept
// where applying both in turn would have kept them, so the motor ends as if both had been
// applied. Main thread only.

#include <torbank/commanders.hpp>
#include <torbank/motor_command.hpp>
#include <torbank/servo_command.hpp>

#include <array>
#include <cstdint>
#include <optional>

// `later` in place of `earlier`, waiting for the same motor.
motor_command merge_motor_commands(const motor_command& earlier, const motor_command& later);
servo_command merge_servo_commands(const servo_command& earlier, const servo_command& later);

class pending_commands {
public:
    static constexpr int Ports = 4;

    // The contract has refused commands for ports the robot lacks.
    void add(const motor_command& command, uint32_t sender);
    void add(const servo_command& command, uint32_t sender);
    // Applies every waiting command, motors first, and makes each one's sender the
    // commander of its port.
    void apply(commanders& table);
    // Forgets what `sender` sent: a node that left must not start a motor after its stop.
    void drop_from(uint32_t sender);
    // Forgets everything waiting (the robot was just stopped).
    void clear();

private:
    template <typename Command>
    struct waiting {
        Command command;
        uint32_t sender;
    };
    std::array<std::optional<waiting<motor_command>>, Ports> _motors;
    std::array<std::optional<waiting<servo_command>>, Ports> _servos;
};
