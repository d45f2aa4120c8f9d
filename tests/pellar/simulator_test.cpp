// The library driving the co-processor simulator: each call's effect on the simulated
// hardware, and waits that end on simulated events.

#include <pellar/pellar.h>

#include <coprocessor/pellar.hpp>
#include <sim/in_process_device.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

// The simulator sits in-process under the process's link for the whole run.
class simulator_environment : public testing::Environment {
public:
    // Runs once before the first test, so all tests here share one simulator and its state carries
    // over from one to the next.
    void SetUp() override { Private::Pellar::install(sim::device_of(sim)); }
    // Takes the simulator out from under the link while the object still exists.
    void TearDown() override { Private::Pellar::install(nullptr); }
    sim::simulator sim;
};

// Registered during static initialization, so it is in place before the tests are run. GoogleTest
// takes ownership of the environment; nothing here may delete it.
simulator_environment* const g_env =
    static_cast<simulator_environment*>(testing::AddGlobalTestEnvironment(new simulator_environment));

sim::simulator& simulator() { return g_env->sim; }

TEST(on_simulator, motor_power_reaches_the_same_physical_port) {
    motor(2, -50);
    const sim::motor_state m = simulator().motor(2);
    EXPECT_EQ(m.mode, 0);
    EXPECT_EQ(m.pwm, 200);
    EXPECT_EQ(m.direction, 1);
    // The simulator derives the speed from the duty and direction fields, so a negative value
    // shows that they work together as a backward drive.
    EXPECT_LT(m.speed(), 0);
    off(2);
    EXPECT_EQ(simulator().motor(2).direction, 0);
}

TEST(on_simulator, block_motor_done_returns_once_the_move_has_arrived) {
    // Starts the counter at 0, whatever earlier tests left, so the goal of 300 is also the
    // distance.
    cmpc(1);
    mtp(1, 1000, 300); // 0.3 s of simulated travel
    const auto start = steady_clock::now();
    EXPECT_EQ(get_motor_done(1), 0);
    bmd(1);
    // The bound is lower than the nominal 300 ms to leave room for timing differences.
    EXPECT_GE(steady_clock::now() - start, milliseconds(200));
    EXPECT_EQ(get_motor_done(1), 1);
    EXPECT_TRUE(simulator().motor(1).done());
    EXPECT_EQ(gmpc(1), 300);

    mrp(1, -1000, -200); // the sign of the speed is ignored: the motor runs back
    bmd(1);
    // The relative move starts from where the first one ended: 300 - 200 = 100.
    EXPECT_EQ(gmpc(1), 100);
}

TEST(on_simulator, speed_control_turns_the_motor) {
    cmpc(3);
    mav(3, 500);
    std::this_thread::sleep_for(milliseconds(100));
    // The counter is read before off, while the motor is still turning. How far it got depends on
    // timing, so the test asks just for forward movement.
    const int moved = gmpc(3);
    off(3);
    EXPECT_GT(moved, 0);
    // Still 500 after off, which does not clear the speed goal.
    EXPECT_EQ(simulator().motor(3).goal_velocity, 500);
}

TEST(on_simulator, digital_inputs_are_active_low_for_digital_only) {
    // Makes port 9 an input, so that its level comes from the simulated line.
    set_digital_output(9, 0);
    simulator().set_digital(9, sim::line_drive::low);
    EXPECT_EQ(digital(9), 1);
    EXPECT_EQ(get_digital_value(9), 0);
    simulator().set_digital(9, sim::line_drive::high);
    EXPECT_EQ(digital(9), 0);
    EXPECT_EQ(get_digital_value(9), 1);
}

TEST(on_simulator, wait_for_touch_returns_when_the_switch_closes) {
    set_digital_output(8, 0);
    // Starts with the switch open. A line that was already low would let the wait return at once.
    simulator().set_digital(8, sim::line_drive::high);
    // Taken before the closer starts, so its 50 ms sleep lies wholly after it.
    const auto start = steady_clock::now();
    std::thread closer([] {
        std::this_thread::sleep_for(milliseconds(50));
        simulator().set_digital(8, sim::line_drive::low);
    });
    wait_for_touch(8);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
    closer.join();
}

TEST(on_simulator, the_led_follows_digital_port_12) {
    // The port has to be an output before its value can drive the LED.
    set_digital_output(12, 1);
    set_digital_value(12, 1);
    EXPECT_TRUE(simulator().led());
    set_digital_value(12, 0);
    EXPECT_FALSE(simulator().led());
}

TEST(on_simulator, servo_positions_travel_as_pulses_and_read_back) {
    enable_servo(0);
    set_servo_position(0, 512);
    EXPECT_TRUE(simulator().servo(0).enabled);
    EXPECT_EQ(simulator().servo(0).pulse, 1500);
    // 512 is stored as pulse 1500, which converts back to 511.5 and is rounded down.
    EXPECT_EQ(get_servo_position(0), 511);
    disable_servo(0);
    EXPECT_FALSE(simulator().servo(0).enabled);
}

TEST(on_simulator, analog_readers_set_the_pullup_they_read_with) {
    simulator().set_analog(3, 2000);
    EXPECT_EQ(analog(3), 2000);
    // Port 3 is bit 0x08. analog switches its pull-up on and analog_et switches it off, so each
    // reader sets the state it needs, whatever the previous one left.
    EXPECT_TRUE(simulator().analog_pullups() & 0x08);
    EXPECT_EQ(analog_et(3), 2000);
    EXPECT_FALSE(simulator().analog_pullups() & 0x08);
    // The 8-bit reader drops the low four bits: 2000 becomes 125.
    EXPECT_EQ(analog8(3), 2000 >> 4);
}

TEST(on_simulator, inertial_axes_read_signed) {
    // Negative values and the 16-bit maximum 32767 would come out wrong if an axis were read as
    // unsigned or cut short.
    simulator().set_accel({-2, 5, 1000});
    simulator().set_gyro({-300, 0, 7});
    simulator().set_magneto({1, -1, 32767});
    EXPECT_EQ(accel_x(), -2);
    EXPECT_EQ(accel_z(), 1000);
    EXPECT_EQ(gyro_x(), -300);
    EXPECT_EQ(gyro_z(), 7);
    EXPECT_EQ(magneto_y(), -1);
    EXPECT_EQ(magneto_z(), 32767);
}

// Runs `body(t)` on `count` threads at once and waits for them all.
template <typename Body>
void on_threads(int count, Body body) {
    std::vector<std::thread> threads;
    // Each thread gets its own copy of body. Anything captured by reference stays valid because
    // the caller does not return until all threads are joined.
    for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
    for (std::thread& t : threads) t.join();
}

TEST(on_simulator_from_threads, two_threads_driving_neighbouring_motors_never_tear_a_frame_or_a_field) {
    off(0);
    off(1);
    // The count runs on across tests, so it is compared with its value at the start rather than
    // with 0.
    const uint64_t bad = simulator().counts().bad_frames;
    on_threads(2, [](int t) {
        // Ports 0 and 1 have their mode and direction fields in the same bytes. If the two
        // threads' read-change-write steps mixed, one would write back the other's old field.
        for (int i = 0; i < 200; ++i) motor(t, t == 0 ? 50 : -50);
    });
    EXPECT_EQ(simulator().counts().bad_frames, bad);
    const std::vector<std::pair<int, uint8_t>> expected = {{0, 2}, {1, 1}}; // port, direction
    for (const auto& [port, direction] : expected) {
        SCOPED_TRACE(port);
        const sim::motor_state m = simulator().motor(port);
        EXPECT_EQ(m.mode, 0);
        EXPECT_EQ(m.pwm, 200);
        EXPECT_EQ(m.direction, direction);
    }
    ao();
}

// Only its own thread writes a port's fields, so each must read back as that thread just set
// it: a read-modify-write of another thread that came between would have put an old value back.
TEST(on_simulator_from_threads, four_threads_each_driving_a_motor_and_a_servo_always_see_what_they_set) {
    const uint64_t bad = simulator().counts().bad_frames;
    const int powers[4] = {30, -60, 90, -100};
    // Mismatches are counted in an atomic and checked once after the join, rather than asserted
    // inside the worker threads.
    std::atomic<int> undone{0};
    on_threads(4, [&](int port) {
        for (int i = 0; i < 100; ++i) {
            // The sign flips on every pass, and so does the servo's enable bit below. A stale
            // value written back by another thread therefore differs from what was just set.
            const int power = i % 2 ? powers[port] : -powers[port];
            motor(port, power);
            // The largest value is 200 * 3 + 99 = 699, below the 1023 clamp.
            set_servo_position(port, 200 * port + i);
            set_servo_enabled(port, i % 2);
            const sim::motor_state m = simulator().motor(port);
            const sim::servo_state servo = simulator().servo(port);
            // The duty is four times the power, so 30 gives 120. The servo position may be off by
            // one because the conversion to a pulse and back rounds down.
            if (m.mode != 0 || m.pwm != 4 * std::abs(power) || m.direction != (power > 0 ? 2 : 1)
                || servo.enabled != (i % 2 == 1) || std::abs(get_servo_position(port) - (200 * port + i)) > 1)
                ++undone;
        }
    });
    EXPECT_EQ(undone, 0);
    EXPECT_EQ(simulator().counts().bad_frames, bad);
    // The simulator outlives this test, so the motors and servos are switched off for whichever
    // test runs next.
    ao();
    disable_servos();
}

} // namespace
