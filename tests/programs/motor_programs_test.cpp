// The motor programs against the simulator.

#include "program_fixture.hpp"

using namespace pellar_test;

namespace {

using motor_programs = program_test;

// Runs the motor programs and compares the simulator's motor state with what each program
// announces on stdout. A test first waits for the printed line and then polls all four motors,
// because the command may reach the simulator only after the text is seen. The programs that move
// to a position share a further check of their printed counters.
bool all_motors(sim::simulator& s, const std::function<bool(const sim::motor_state&)>& check) {
    for (unsigned port = 0; port < 4; ++port)
        if (!check(s.motor(port))) return false;
    return true;
}

TEST_F(motor_programs, motor_pwm_test_runs_all_motors_at_full_power_both_ways) {
    auto program = run("motor_pwm_test", {FastSleeps});
    ASSERT_TRUE(program->wait_for_stdout("forward\n", Wait));
    // Full power is 400 here, and the direction code tells the two ways apart: 2 for forward, 1
    // for backward.
    EXPECT_TRUE(eventually(
        [&] { return all_motors(sim, [](const sim::motor_state& m) { return m.pwm == 400 && m.direction == 2; }); }));
    ASSERT_TRUE(program->wait_for_stdout("backward\n", Wait));
    EXPECT_TRUE(eventually(
        [&] { return all_motors(sim, [](const sim::motor_state& m) { return m.pwm == 400 && m.direction == 1; }); }));
}

TEST_F(motor_programs, motor_mav_test_alternates_the_speed) {
    auto program = run("motor_mav_test", {FastSleeps});
    ASSERT_TRUE(program->wait_for_stdout("forward\n", Wait));
    EXPECT_TRUE(eventually([&] {
        return all_motors(sim, [](const sim::motor_state& m) { return m.mode == 1 && m.goal_velocity == 100; });
    }));
    ASSERT_TRUE(program->wait_for_stdout("backward\n", Wait));
    EXPECT_TRUE(
        eventually([&] { return all_motors(sim, [](const sim::motor_state& m) { return m.goal_velocity == -100; }); }));
}

TEST_F(motor_programs, motor_mav_loop_test_keeps_commanding_velocity_25) {
    auto program = run("motor_mav_loop_test_c");
    ASSERT_TRUE(program->wait_for_stdout("forward at velocity 25 on all four motors, in an infinite loop...\n", Wait));
    EXPECT_TRUE(eventually([&] {
        return all_motors(sim, [](const sim::motor_state& m) { return m.mode == 1 && m.goal_velocity == 25; });
    }));
    // The count is taken once the velocity has arrived, so 100 further frames show that the
    // program keeps sending although nothing changes.
    const uint64_t frames = sim.counts().frames;
    EXPECT_TRUE(eventually([&] { return sim.counts().frames > frames + 100; })) << "it loops without pause";
}

// Prints its targets and ten counter lines per move.
void expect_move_report(child_process& program, const std::string& first, const std::string& second) {
    // The second target is printed after the counters, so once it appears all 12 lines are there:
    // the first target at index 0, counters at 1 to 10, the second target at 11. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(program.wait_for_stdout(second + "\n", Wait)) << program.stdout_text();
    const auto lines = program.stdout_lines();
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], first);
    for (size_t i = 1; i <= 10; ++i) {
        int counters[4];
        char end;
        // The final %c would match any character after the fourth number. A result of 4 and not 5
        // therefore proves that the line ends there.
        EXPECT_EQ(std::sscanf(lines[i].c_str(), "%d\t%d\t%d\t%d%c", &counters[0], &counters[1], &counters[2],
                              &counters[3], &end),
                  4)
            << lines[i];
    }
    EXPECT_EQ(lines[11], second);
}

TEST_F(motor_programs, motor_mtp_test_moves_to_410000_then_back_to_0) {
    auto program = run("motor_mtp_test", {FastSleeps});
    ASSERT_TRUE(program->wait_for_stdout("410000 @ 300\n", Wait));
    EXPECT_TRUE(eventually([&] {
        return all_motors(sim, [](const sim::motor_state& m) {
            return m.mode == 3 && m.goal_position == 410000 && m.goal_velocity == 300;
        });
    }));
    // The first target has to be checked before this call, which waits for the second move to be
    // announced; by then the goal may already have changed.
    expect_move_report(*program, "410000 @ 300", "0 @ 800");
    // Back toward 0 from a positive counter: negative speed.
    EXPECT_TRUE(eventually([&] {
        return all_motors(sim,
                          [](const sim::motor_state& m) { return m.goal_position == 0 && m.goal_velocity == -800; });
    }));
}

TEST_F(motor_programs, motor_mrp_test_moves_200000_forward_then_back) {
    auto program = run("motor_mrp_test", {FastSleeps});
    expect_move_report(*program, "200000 @ 400", "-200000 @ 800");
    // The speed is printed as 800 but reaches the motors as -800, because the second move runs
    // backward.
    EXPECT_TRUE(
        eventually([&] { return all_motors(sim, [](const sim::motor_state& m) { return m.goal_velocity == -800; }); }));
}

} // namespace
