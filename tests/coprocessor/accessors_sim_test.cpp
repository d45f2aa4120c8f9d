// torbank's accessors over the real revision 3 link against the co-processor simulator.

#include "coprocessor/pellar.hpp"
#include "coprocessor/register_accessors.hpp"
#include "sim/simulator.hpp"

#include <support/process.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using image = std::array<unsigned char, 88>;

// One simulator for the process; the link connects to it on first use.
sim::simulator& board() {
    static pellar_test::temp_dir dir;
    static sim::simulator simulator;
    if (!simulator.running()) {
        simulator.start(dir.file("spi.sock"));
        ::setenv("PELLAR_SPI_DEVICE", simulator.socket_path().c_str(), 1);
    }
    return simulator;
}

image take_image() {
    image reply{};
    EXPECT_TRUE(Private::Pellar::instance()->readToAltBuffer(reply.data(), reply.size()));
    return reply;
}

TEST(accessors_sim, a_position_move_on_port_2_reaches_its_goal_and_raises_its_done_flag) {
    sim::simulator& sim = board();
    ASSERT_TRUE(clear_motor_bemf(2));
    ASSERT_TRUE(set_motor_goal_velocity(2, 1000));
    ASSERT_TRUE(set_motor_goal_position(2, 300));
    ASSERT_TRUE(set_motor_mode(2, 3));
    image reply = take_image();
    EXPECT_TRUE(get_motor_pid_active(2, reply.data()));

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!get_motor_done(2, reply.data()) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reply = take_image();
    }
    EXPECT_TRUE(get_motor_done(2, reply.data()));
    EXPECT_EQ(get_motor_bemf(2, reply.data()), 300);
    EXPECT_EQ(get_motor_mode(2, reply.data()), 3);
    EXPECT_EQ(sim.motor(2).position, 300.0); // the physical port, not slot 2
    EXPECT_EQ(sim.motor(3).mode, 0);
    EXPECT_EQ(sim.motor(3).position, 0.0);
}

TEST(accessors_sim, sensors_and_firmware_read_from_one_image) {
    sim::simulator& sim = board();
    sim.set_analog(1, 1000);
    sim.set_accel({-2, 5, 1000});
    sim.set_battery_raw(800);
    const image reply = take_image();
    EXPECT_EQ(analog_value(1, reply.data()), 1000);
    EXPECT_EQ(accel_x(reply.data()), -2);
    EXPECT_EQ(accel_z(reply.data()), 1000);
    EXPECT_EQ(battery_raw_reading(reply.data()), 800);
    EXPECT_EQ(Private::Pellar::getFirmwareVersion(reply.data()), sim::DefaultFirmwareVersion);
}

TEST(accessors_sim, led_and_servo_commands_reach_the_hardware) {
    sim::simulator& sim = board();
    ASSERT_TRUE(set_digital_direction(12, true));
    ASSERT_TRUE(set_digital_value(12, true));
    EXPECT_TRUE(sim.led());

    ASSERT_TRUE(set_servo_position(1, 1024));
    set_servo_enabled(1, true);
    EXPECT_EQ(sim.servo(1).pulse, 1500);
    EXPECT_TRUE(sim.servo(1).enabled);
    const image reply = take_image();
    EXPECT_EQ(get_servo_position(1, reply.data()), 1023);
    EXPECT_TRUE(digital_output(12, reply.data()));
}

} // namespace
