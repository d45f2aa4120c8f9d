// Decoding one reply image of the simulator into the record.

#include "link_simulator.hpp"

#include <torbank/robot_state.hpp>

#include <coprocessor/pellar.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(robot_state, is_sized_once_with_fixed_lengths) {
    const robot_state s = make_robot_state();
    EXPECT_EQ(s.analog_values.size(), 6u);
    EXPECT_EQ(s.digital_values.size(), 16u);
    EXPECT_EQ(s.digital_outputs.size(), 16u);
    EXPECT_EQ(s.motors.size(), 4u);
    EXPECT_EQ(s.pid_gains.size(), 4u);
    EXPECT_EQ(s.servo_positions.size(), 4u);
    EXPECT_EQ(s.servo_enabled.size(), 4u);
}

// Values are put into the simulator first, then read as one image and decoded into a record
// already sized by make_robot_state. Set entries are paired with untouched neighbours, such as
// input 4 with 5 and motor 2 with 3, so a decoder reading at the wrong offset fails.
TEST(robot_state, decodes_one_reply_image_without_further_exchanges) {
    sim::simulator& simulator = link_simulator();
    simulator.set_accel({-2, 300, -32768});
    simulator.set_gyro({1, -1, 2});
    simulator.set_magneto({-7, 0, 7});
    simulator.set_analog(2, 1000);
    simulator.set_battery_raw(800);
    // 261 is 1 * 256 + 5, so it needs two bytes; swapped they would read 1281, and a lost high
    // byte would leave 5.
    simulator.set_firmware_version(261);
    simulator.set_digital(4, sim::line_drive::high);
    simulator.set_motor_position(2, -1);

    Private::Pellar* link = Private::Pellar::instance();
    std::vector<unsigned char> image(link->getBufferSize());
    ASSERT_TRUE(link->readToAltBuffer(image.data(), static_cast<uint32_t>(image.size())));
    // The count is taken after the read, so the equality below covers the decoding alone.
    const uint64_t frames = simulator.counts().frames;
    robot_state s = make_robot_state();
    decode_robot_state(image.data(), s);
    EXPECT_EQ(simulator.counts().frames, frames);

    EXPECT_EQ(s.accel_x, -2);
    EXPECT_EQ(s.accel_y, 300);
    EXPECT_EQ(s.accel_z, -32768);
    EXPECT_EQ(s.gyro_y, -1);
    EXPECT_EQ(s.magneto_x, -7);
    EXPECT_TRUE(s.imu_calibrated);
    EXPECT_EQ(s.analog_values[2], 1000);
    EXPECT_EQ(s.battery_raw, 800);
    // 7.236 for 800 counts is about 0.009 per count, so the tolerance of 0.001 is finer than one
    // step of the raw value.
    EXPECT_NEAR(s.battery_level, 7.236, 0.001);
    EXPECT_EQ(s.firmware_version, 261);
    EXPECT_TRUE(s.digital_values[4]);
    EXPECT_FALSE(s.digital_values[5]);
    EXPECT_EQ(s.motors[2].position, -1);
    EXPECT_EQ(s.motors[3].position, 0);
    EXPECT_EQ(s.servo_positions[3], 1023); // the power-on pulse of 1500 us
    const pid_state_entry& gains = s.pid_gains[1];
    EXPECT_EQ((std::vector<int32_t>{gains.p, gains.i, gains.d, gains.pd, gains.id, gains.dd}),
              (std::vector<int32_t>{2000, 200, 1, 1000, 1000, 1000}));
}

} // namespace
