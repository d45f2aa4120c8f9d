/*
 * Steps the motor model by hand, without sockets or real time: a test sets a motor's fields, calls
 * advance with seconds and reads the position. PWM speed grows with duty up to 1000 ticks/s at
 * 400, velocity mode follows its goal, and position mode stops at its goal. The motor is held by
 * reference, so it shows each step's result at once.
 */
#include "sim/model.hpp"

#include <gtest/gtest.h>

namespace {

struct pwm_case {
    uint8_t direction;
    uint16_t pwm;
    double ticks_after_two_seconds;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// pwm_case.
void PrintTo(const pwm_case& c, std::ostream* os) { *os << "direction " << int(c.direction) << " pwm " << c.pwm; }

class motion_pwm : public ::testing::TestWithParam<pwm_case> {};

} // namespace

TEST_P(motion_pwm, speed_follows_duty_and_direction) {
    sim::physical_model model;
    sim::motor_state& m = model.motors[1];
    m.direction = GetParam().direction;
    m.pwm = GetParam().pwm;
    // Two unequal steps must add up to two seconds of motion: at pwm 200, 250 ticks and then 750.
    model.advance(0.5);
    model.advance(1.5);
    EXPECT_DOUBLE_EQ(m.position, GetParam().ticks_after_two_seconds);
    EXPECT_DOUBLE_EQ(model.motors[0].position, 0);
}

INSTANTIATE_TEST_SUITE_P(motion, motion_pwm,
                         ::testing::Values(pwm_case{2, 400, 2000}, pwm_case{1, 400, -2000}, pwm_case{2, 200, 1000},
                                           pwm_case{2, 1000, 2000}, // saturates at full duty
                                           pwm_case{0, 400, 0}, pwm_case{3, 400, 0}),
                         [](const ::testing::TestParamInfo<pwm_case>& info) {
                             // Test names must be unique, so a new case needs a direction and pwm
                             // pair not yet listed.
                             return "direction_" + std::to_string(info.param.direction) + "_pwm_"
                                 + std::to_string(info.param.pwm);
                         });

TEST(motion, velocity_mode_follows_the_goal_velocity) {
    sim::physical_model model;
    sim::motor_state& m = model.motors[2];
    m.mode = 1;
    m.direction = 2; // ignored outside PWM mode
    m.pwm = 400;
    m.goal_velocity = -300;
    model.advance(2);
    EXPECT_DOUBLE_EQ(m.position, -600);
    EXPECT_DOUBLE_EQ(m.speed(), -300);
    // Done is clear only during an unfinished position move, so a motor in velocity mode counts as
    // done.
    EXPECT_TRUE(m.done());
}

TEST(motion, position_mode_runs_to_the_goal_and_raises_done) {
    for (const int16_t speed : {300, -300}) { // the sense comes from the goal, not the sign
        SCOPED_TRACE(speed);
        sim::physical_model model;
        sim::motor_state& m = model.motors[3];
        m.mode = 3;
        m.goal_position = 1000;
        m.goal_velocity = speed;
        model.advance(1);
        EXPECT_DOUBLE_EQ(m.position, 300);
        EXPECT_DOUBLE_EQ(m.speed(), 300);
        EXPECT_FALSE(m.done());
        // One bit per motor: motor 3 is still moving, and the three idle ones count as done.
        EXPECT_EQ(model.motor_done_flags(), 0x07);
        // The 700 ticks left need under three seconds; the rest of the step must not carry the
        // motor past its goal.
        model.advance(10);
        EXPECT_DOUBLE_EQ(m.position, 1000);
        EXPECT_DOUBLE_EQ(m.speed(), 0);
        EXPECT_TRUE(m.done());
        EXPECT_EQ(model.motor_done_flags(), 0x0F);

        m.goal_position = -199000; // a new goal clears the flag until reached
        EXPECT_FALSE(m.done());
        model.advance(1);
        // One second back at 300 ticks/s, whichever sign the speed has.
        EXPECT_DOUBLE_EQ(m.position, 700);
    }
}

TEST(motion, position_mode_without_speed_never_arrives) {
    sim::physical_model model;
    sim::motor_state& m = model.motors[0];
    m.mode = 3;
    m.goal_position = 10;
    // With a goal velocity of zero, even a long step covers no distance.
    model.advance(100);
    EXPECT_DOUBLE_EQ(m.position, 0);
    EXPECT_FALSE(m.done());
}

TEST(motion, idle_mode_and_negative_time_do_not_move) {
    sim::physical_model model;
    model.motors[0].mode = 2;
    model.motors[0].goal_velocity = 500;
    model.motors[1].direction = 2;
    model.motors[1].pwm = 400;
    model.advance(1);
    // Time running backwards is ignored; otherwise motor 1 would go from 1000 to -4000.
    model.advance(-5);
    EXPECT_DOUBLE_EQ(model.motors[0].position, 0);
    EXPECT_DOUBLE_EQ(model.motors[1].position, 1000);
}
