// torbank's accessors over the real revision 3 link against the co-processor simulator.

#include "coprocessor/pellar.hpp"
#include "coprocessor/register_accessors.hpp"
#include "sim/in_process_device.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using image = std::array<unsigned char, 88>;

// One simulator for the process, in-process under the process's link.
sim::simulator& board() {
    static sim::simulator simulator;
    // The comma expression makes the initialiser true, so installing becomes part of a static's
    // initialisation and happens once, on the first call.
    static const bool installed = (Private::Pellar::install(sim::device_of(simulator)), true);
    (void)installed;
    return simulator;
}

// Performs one exchange and returns its 88-byte reply, so values read from the result all belong
// to the same moment. A failed exchange fails the test but still returns the array.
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
    // The mode is written last, so both goals are already in place when the move begins.
    ASSERT_TRUE(set_motor_mode(2, 3));
    image reply = take_image();
    EXPECT_TRUE(get_motor_pid_active(2, reply.data()));

    // The simulator follows the real clock, so the test polls every 10 ms. The 5 s limit turns a
    // move that never ends into a failed expectation instead of a hang.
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
    // The negative x value shows that the sign survives the trip through the register bytes.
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
    // Position 1024 arrives as a pulse of 1500 and reads back below as 1023, so the round trip is
    // expected to lose one step.
    EXPECT_EQ(sim.servo(1).pulse, 1500);
    EXPECT_TRUE(sim.servo(1).enabled);
    const image reply = take_image();
    EXPECT_EQ(get_servo_position(1, reply.data()), 1023);
    EXPECT_TRUE(digital_output(12, reply.data()));
}

// Each port is written by its own thread only, so every read-back must show what that
// thread just set: a neighbour's read-modify-write in between would have put an old value back.
TEST(accessors_sim, four_threads_on_four_ports_always_see_what_they_set) {
    sim::simulator& sim = board();
    // The simulator is shared by the tests of this process, so only the change in this count
    // matters.
    const uint64_t bad = sim.counts().bad_frames;
    std::atomic<int> undone{0};
    std::vector<std::thread> threads;
    for (uint8_t port = 0; port < 4; ++port) {
        // The port is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&sim, &undone, port] {
            for (int i = 0; i < 100; ++i) {
                const uint8_t direction = i % 2 ? 1 : 2;
                set_motor_pwm(port, static_cast<uint8_t>(10 * port + 5));
                set_motor_direction(port, direction);
                set_servo_enabled(port, i % 2 == 0);
                set_motor_goal_velocity(port, i);
                const sim::motor_state m = sim.motor(port);
                // The simulator holds four times the duty value that was set: port 2 sets 10 * 2 +
                // 5 = 25 and must show 40 * 2 + 20 = 100. Direction and servo state flip on each
                // pass, so a stale value from the pass before is noticed.
                if (m.pwm != 40 * port + 20 || m.direction != direction || m.mode != 0
                    || sim.servo(port).enabled != (i % 2 == 0) || get_motor_goal_velocity(port, nullptr) != i)
                    ++undone;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(undone, 0);
    EXPECT_EQ(sim.counts().bad_frames, bad);
}

} // namespace
