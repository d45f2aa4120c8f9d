// The digital port programs and led_test against the simulator.

#include "program_fixture.hpp"

using namespace pellar_test;

namespace {

using digital_programs = program_test;

// Sets input lines on the simulator, runs a port program and compares its printed rows and the
// port directions with what was set. Column n of a row is port n, counted from 0. The LED test
// prints nothing to compare and polls the simulator instead.
TEST_F(digital_programs, dig_test_toggles_ports_0_to_4_and_reads_5_to_9) {
    sim.set_digital(7, sim::line_drive::high);
    auto program = run("dig_test", {FastSleeps});
    ASSERT_TRUE(program->wait_for_stdout_count("\n", 3, Wait));
    const auto lines = program->stdout_lines();
    EXPECT_EQ(lines[0], "1  1  1  1  1  0  0  1  0  0  ");
    EXPECT_EQ(lines[1], "0  0  0  0  0  0  0  1  0  0  ");
    EXPECT_EQ(lines[2], lines[0]);
    // 0x3FF selects ports 0 to 9, and 0x1F has bits 0 to 4 set: the first five are outputs, the
    // rest inputs.
    EXPECT_EQ(sim.digital_directions() & 0x3FF, 0x1F);
}

TEST_F(digital_programs, dig_pu_test_pulls_floating_inputs_up_every_other_second) {
    auto program = run("dig_pu_test", {FastSleeps});
    ASSERT_TRUE(program->wait_for_stdout_count("\n", 2, Wait));
    const auto lines = program->stdout_lines();
    EXPECT_EQ(lines[0], "1  1  1  1  1  0  0  0  0  0  ");
    EXPECT_EQ(lines[1], "0  0  0  0  0  0  0  0  0  0  ");
}

TEST_F(digital_programs, dig_in_test_reads_all_sixteen_inputs) {
    sim.set_digital(3, sim::line_drive::high);
    sim.set_digital(15, sim::line_drive::high);
    auto program = run("dig_in_test", {FastSleeps});
    ASSERT_TRUE(program->wait_for_stdout_count("\n", 1, Wait));
    EXPECT_EQ(program->stdout_lines()[0], "0  0  0  1  0  0  0  0  0  0  0  0  0  0  0  1  ");
    EXPECT_EQ(sim.digital_directions(), 0);
}

TEST_F(digital_programs, led_test_blinks_the_led) {
    auto program = run("led_test", {FastSleeps});
    EXPECT_TRUE(eventually([&] { return sim.led(); }));
    // Seeing it go off and on again is needed, since an LED that is merely switched on would pass
    // the first check.
    EXPECT_TRUE(eventually([&] { return !sim.led(); }));
    EXPECT_TRUE(eventually([&] { return sim.led(); }));
    EXPECT_TRUE(program->running());
}

} // namespace
