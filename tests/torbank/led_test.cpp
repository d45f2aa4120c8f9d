// The LED helpers against the in-process simulator.

#include "link_simulator.hpp"

#include <torbank/led.hpp>

#include <coprocessor/register_accessors.hpp>

#include <gtest/gtest.h>

namespace {

TEST(led, config_makes_the_led_line_an_output_in_two_exchanges) {
    sim::simulator& simulator = link_simulator();
    // Another line is made an output first, so the test fails if config_led overwrites the
    // direction word instead of adding bit 12.
    set_digital_direction(2, true);
    const uint16_t before = simulator.digital_directions();
    // A baseline, since the simulator is shared by the tests of the process and its counter runs
    // on.
    const uint64_t frames = simulator.counts().frames;
    config_led();
    EXPECT_EQ(simulator.counts().frames - frames, 2u);
    EXPECT_EQ(simulator.digital_directions(), before | 0x1000);
}

TEST(led, blink_ends_dark_and_keeps_the_other_outputs) {
    sim::simulator& simulator = link_simulator();
    config_led();
    set_digital_value(3, true);
    const uint16_t before = simulator.digital_outputs();
    const uint64_t frames = simulator.counts().frames;
    blink_led();
    EXPECT_EQ(simulator.counts().frames - frames, 4u);
    EXPECT_FALSE(simulator.led());
    // 0xEFFF clears bit 12, the LED, and keeps the rest.
    EXPECT_EQ(simulator.digital_outputs(), before & 0xEFFF);
    EXPECT_TRUE(simulator.digital_outputs() & 0x0008);
}

} // namespace
