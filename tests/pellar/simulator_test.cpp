// The library driving the co-processor simulator: each call's effect on the simulated
// hardware, and waits that end on simulated events.

#include <pellar/pellar.h>

#include <sim/simulator.hpp>
#include <support/process.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono;

// The process's link reads PELLAR_SPI_DEVICE once, so the simulator starts before any test.
class simulator_environment : public testing::Environment {
public:
    void SetUp() override {
        dir = std::make_unique<pellar_test::temp_dir>();
        sim.start(dir->file("spi.sock"));
        ASSERT_EQ(setenv("PELLAR_SPI_DEVICE", sim.socket_path().c_str(), 1), 0);
    }
    void TearDown() override {
        sim.stop();
        dir.reset();
    }
    sim::simulator sim;
    std::unique_ptr<pellar_test::temp_dir> dir;
};

simulator_environment* const g_env =
    static_cast<simulator_environment*>(testing::AddGlobalTestEnvironment(new simulator_environment));

sim::simulator& simulator() { return g_env->sim; }

TEST(on_simulator, motor_power_reaches_the_same_physical_port) {
    motor(2, -50);
    const sim::motor_state m = simulator().motor(2);
    EXPECT_EQ(m.mode, 0);
    EXPECT_EQ(m.pwm, 200);
    EXPECT_EQ(m.direction, 1);
    EXPECT_LT(m.speed(), 0);
    off(2);
    EXPECT_EQ(simulator().motor(2).direction, 0);
}

TEST(on_simulator, block_motor_done_returns_once_the_move_has_arrived) {
    cmpc(1);
    mtp(1, 1000, 300); // 0.3 s of simulated travel
    const auto start = steady_clock::now();
    EXPECT_EQ(get_motor_done(1), 0);
    bmd(1);
    EXPECT_GE(steady_clock::now() - start, milliseconds(200));
    EXPECT_EQ(get_motor_done(1), 1);
    EXPECT_TRUE(simulator().motor(1).done());
    EXPECT_EQ(gmpc(1), 300);

    mrp(1, -1000, -200); // the sign of the speed is ignored: the motor runs back
    bmd(1);
    EXPECT_EQ(gmpc(1), 100);
}

TEST(on_simulator, speed_control_turns_the_motor) {
    cmpc(3);
    mav(3, 500);
    std::this_thread::sleep_for(milliseconds(100));
    const int moved = gmpc(3);
    off(3);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(simulator().motor(3).goal_velocity, 500);
}

TEST(on_simulator, digital_inputs_are_active_low_for_digital_only) {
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
    simulator().set_digital(8, sim::line_drive::high);
    std::thread closer([] {
        std::this_thread::sleep_for(milliseconds(50));
        simulator().set_digital(8, sim::line_drive::low);
    });
    const auto start = steady_clock::now();
    wait_for_touch(8);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
    closer.join();
}

TEST(on_simulator, the_led_follows_digital_port_12) {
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
    EXPECT_EQ(get_servo_position(0), 511);
    disable_servo(0);
    EXPECT_FALSE(simulator().servo(0).enabled);
}

TEST(on_simulator, analog_readers_set_the_pullup_they_read_with) {
    simulator().set_analog(3, 2000);
    EXPECT_EQ(analog(3), 2000);
    EXPECT_TRUE(simulator().analog_pullups() & 0x08);
    EXPECT_EQ(analog_et(3), 2000);
    EXPECT_FALSE(simulator().analog_pullups() & 0x08);
    EXPECT_EQ(analog8(3), 2000 >> 4);
}

TEST(on_simulator, inertial_axes_read_signed) {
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

} // namespace
