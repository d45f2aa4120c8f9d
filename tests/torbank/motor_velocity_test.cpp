// Velocity of the motors without a velocity register, derived from successive positions.

#include <torbank/motor_velocity.hpp>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

constexpr int32_t Untouched = 424242;

struct velocity_run {
    derived_velocity velocity;
    robot_state state = make_robot_state();
    derived_velocity::clock::time_point start = derived_velocity::clock::now();

    // One cycle at `at` with motors 2 and 3 at the given positions.
    void cycle(milliseconds at, int32_t position_2, int32_t position_3) {
        state.motors[0].velocity = Untouched;
        state.motors[1].velocity = Untouched;
        state.motors[2].position = position_2;
        state.motors[3].position = position_3;
        velocity.update(state, start + at);
    }
};

TEST(motor_velocity, only_ports_2_and_3_lack_a_register) {
    EXPECT_TRUE(has_velocity_register(0));
    EXPECT_TRUE(has_velocity_register(1));
    EXPECT_FALSE(has_velocity_register(2));
    EXPECT_FALSE(has_velocity_register(3));
}

TEST(motor_velocity, is_ticks_per_second_over_the_last_100_ms) {
    velocity_run run;
    run.cycle(milliseconds(0), 0, 1000);
    EXPECT_EQ(run.state.motors[2].velocity, 0);
    EXPECT_EQ(run.state.motors[3].velocity, 0);
    // 15 ms cycles: port 2 runs at 500 ticks/s, port 3 at -200 ticks/s.
    for (int n = 1; n <= 20; ++n) {
        run.cycle(milliseconds(15 * n), 500 * 15 * n / 1000, 1000 - 200 * 15 * n / 1000);
        SCOPED_TRACE(n);
        EXPECT_NEAR(run.state.motors[2].velocity, 500, 500 / 7 + 1); // within a tick over the span
        EXPECT_NEAR(run.state.motors[3].velocity, -200, 200 / 7 + 1);
    }
    EXPECT_EQ(run.state.motors[0].velocity, Untouched);
    EXPECT_EQ(run.state.motors[1].velocity, Untouched);
    // Stopped: once the span holds no motion, 0.
    for (int n = 21; n <= 30; ++n) run.cycle(milliseconds(15 * n), 150, 940);
    EXPECT_EQ(run.state.motors[2].velocity, 0);
    EXPECT_EQ(run.state.motors[3].velocity, 0);
}

TEST(motor_velocity, cycles_further_apart_than_the_span_use_the_last_one) {
    velocity_run run;
    run.cycle(milliseconds(0), 0, 0);
    run.cycle(milliseconds(1000), 700, 0);
    EXPECT_EQ(run.state.motors[2].velocity, 700);
    run.cycle(milliseconds(1500), 600, 0);
    EXPECT_EQ(run.state.motors[2].velocity, -200);
}

TEST(motor_velocity, a_counter_jump_saturates_instead_of_wrapping) {
    velocity_run run;
    run.cycle(milliseconds(0), INT32_MIN, 0);
    run.cycle(milliseconds(1), INT32_MAX, 0);
    EXPECT_EQ(run.state.motors[2].velocity, INT32_MAX);
}

} // namespace
