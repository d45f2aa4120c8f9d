// servo_test against the simulator. One full run takes 30 passes of 2 s; the first pass is
// watched at its own speed, the whole run only with scaled sleeps.

#include "program_fixture.hpp"

using namespace pellar_test;

namespace {

using servo_program = program_test;

std::vector<uint16_t> pulses(sim::simulator& s) {
    std::vector<uint16_t> out;
    for (unsigned port = 0; port < 4; ++port) out.push_back(s.servo(port).pulse);
    return out;
}

bool all_enabled(sim::simulator& s, bool enabled) {
    for (unsigned port = 0; port < 4; ++port)
        if (s.servo(port).enabled != enabled) return false;
    return true;
}

TEST_F(servo_program, first_pass_puts_the_servos_at_0_340_682_1023) {
    auto program = run("servo_test");
    const std::vector<uint16_t> first = {600, 1198, 1800, 2400};
    ASSERT_TRUE(eventually([&] { return pulses(sim) == first; }, milliseconds(1500)));
    EXPECT_TRUE(all_enabled(sim, true));
    // Second pass, two seconds later: each servo one entry further (340, 682, 1023, 682).
    const std::vector<uint16_t> second = {1198, 1800, 2400, 1800};
    EXPECT_TRUE(eventually([&] { return pulses(sim) == second; }, milliseconds(4000)));
}

TEST_F(servo_program, returns_after_30_passes_with_every_servo_disabled) {
    auto program = run("servo_test", {"PELLAR_MSLEEP_SCALE=0.002"});
    ASSERT_EQ(program->wait_exit(Wait), 0);
    EXPECT_EQ(program->stdout_text(), "");
    EXPECT_TRUE(all_enabled(sim, false));
    // Pass 29 left entries 5, 0, 1, 2: 340, 0, 340, 682.
    EXPECT_EQ(pulses(sim), (std::vector<uint16_t>{1198, 600, 1198, 1800}));
}

} // namespace
