// analog_test and imu_test against the simulator.

#include "program_fixture.hpp"

using namespace pellar_test;

namespace {

using sensor_programs = program_test;

// Gives the simulated sensors known values and checks that the programs print them unchanged, in
// order and with their signs.
TEST_F(sensor_programs, analog_test_reads_49_samples_with_pullups_then_50_without) {
    // Ports 0 to 5 get 100 to 600, all different, so mixed-up ports would show.
    for (unsigned port = 0; port < 6; ++port) sim.set_analog(port, uint16_t(100 * (port + 1)));
    auto program = run("analog_test", {FastSleeps});
    ASSERT_TRUE(program->wait_for_stdout_count("pu enabled", 50, Wait)) << program->stdout_text();
    const auto lines = program->stdout_lines();
    ASSERT_GE(lines.size(), 100u);
    for (size_t i = 0; i < 100; ++i) {
        const char* expected =
            i < 49 || i == 99 ? "pu enabled: 100 200 300 400 500 600" : "pu disabled: 100 200 300 400 500 600";
        EXPECT_EQ(lines[i], expected) << "line " << i + 1;
    }
}

TEST_F(sensor_programs, imu_test_prints_nine_signed_axes) {
    sim.set_accel({-2, 5, 1000});
    sim.set_gyro({-300, 0, 7});
    sim.set_magneto({1, -1, 32767});
    auto program = run("imu_test");
    ASSERT_TRUE(program->wait_for_stdout_count("\n", 1, Wait));
    EXPECT_EQ(program->stdout_lines().front(), "ax:-2 ay:5 az:1000   gx:-300 gy:0 gz:7   mx:1 my:-1 mz:32767");
}

} // namespace
