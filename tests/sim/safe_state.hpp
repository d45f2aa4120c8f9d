#pragma once
// A board with every motor and servo going, and the check that the safe state turned them
// all off while the registers beside them kept their values.

#include "frames.hpp"
#include "sim/simulator.hpp"

#include <gtest/gtest.h>

namespace sim_test {

struct register_view {
    uint8_t revision, modes, directions, servo_enables, digital_outputs, digital_directions;
    uint8_t (*pwm)(uint8_t slot);
    uint8_t (*goal_velocity)(uint8_t slot);
    uint8_t (*goal_position)(uint8_t slot);
    uint8_t (*servo_position)(uint8_t port);
};

namespace views {
using r2 = Private::reg::rev2;
using r3 = Private::reg::rev3;
constexpr register_view rev2{2,
                             r2::MotorModes,
                             r2::MotorDirections,
                             r2::ServoEnables,
                             r2::DigitalOutputs,
                             r2::DigitalDirections,
                             r2::motorPwm,
                             r2::motorGoalVelocity,
                             r2::motorGoalPosition,
                             r2::servoPosition};
constexpr register_view rev3{3,
                             r3::MotorModes,
                             r3::MotorDirections,
                             r3::ServoEnables,
                             r3::DigitalOutputs,
                             r3::DigitalDirections,
                             r3::motorPwm,
                             r3::motorGoalVelocity,
                             r3::motorGoalPosition,
                             r3::servoPosition};
} // namespace views

constexpr uint16_t DrivenLines = 0x1003; // LED and lines 0, 1
constexpr uint16_t ServoPulse = 2000;

// Slot 0 forward and slot 3 backward on PWM, slot 1 at a velocity, slot 2 on a position
// move; all servos enabled; three digital outputs high.
inline void set_everything_going(sim::simulator& board, const register_view& v) {
    writes all = w8(v.modes, 0x34) + w8(v.directions, 0x42) + w16(v.pwm(0), 400) + w16(v.pwm(3), 200)
        + w16(v.goal_velocity(1), 300) + w32(v.goal_position(2), 100000) + w8(v.servo_enables, 0xF0)
        + w16(v.digital_directions, DrivenLines) + w16(v.digital_outputs, DrivenLines);
    for (uint8_t port = 0; port < 4; ++port) all = all + w16(v.servo_position(port), ServoPulse);
    const std::vector<uint8_t> f = frame(v.revision, all);
    ASSERT_EQ(board.exchange(f.data(), f.size())[0], Private::reg::FrameStart);
    ASSERT_NE(board.motor(0).speed(), 0.0);
    // Slot 2's goal velocity overlaps nothing set above; the position move needs one too.
    const std::vector<uint8_t> speed = frame(v.revision, w16(v.goal_velocity(2), 500));
    (void)board.exchange(speed.data(), speed.size());
}

inline void expect_safe_state_beside_untouched_registers(sim::simulator& board) {
    for (unsigned port = 0; port < 4; ++port) {
        SCOPED_TRACE("port " + std::to_string(port));
        const sim::motor_state m = board.motor(port);
        EXPECT_EQ(m.mode, 0);
        EXPECT_EQ(m.direction, 0);
        EXPECT_EQ(m.pwm, 0);
        EXPECT_EQ(m.speed(), 0.0);
        EXPECT_FALSE(board.servo(port).enabled);
        EXPECT_EQ(board.servo(port).pulse, ServoPulse);
    }
    EXPECT_EQ(board.digital_outputs(), DrivenLines);
    EXPECT_TRUE(board.led());
}

} // namespace sim_test
