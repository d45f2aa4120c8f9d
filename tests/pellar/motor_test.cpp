// The motor functions against a recording co-processor peer.

#include "register_fixture.hpp"

#include <pellar/motors.h>

#include "device/motor.hpp"

#include <chrono>

using namespace pellar_test;

namespace {

// Checks the motor functions by the register contents and the writes they leave at the recording
// peer. The constants and helpers here give the register addresses per port. Modes and Directions
// pack four 2-bit fields into one byte, so a call for one motor must keep the other three, while
// the remaining registers are separate for each port. Where order matters, a test calls clear(),
// makes the call and compares writes() with the full expected sequence.
constexpr uint8_t Modes = 56, Directions = 57, DoneFlags = 58;
// Each counter is 4 bytes wide: ports 0 to 3 start at 40, 44, 48 and 52, and the last one ends at
// 55, just below Modes.
uint8_t position(int port) { return uint8_t(40 + 4 * port); }
uint8_t goalVelocity(int port) { return uint8_t(60 + 2 * port); }
uint8_t pwm(int port) { return uint8_t(68 + 2 * port); }
uint8_t goalPosition(int port) { return uint8_t(133 + 4 * port); }
// Each port has six 16-bit gains, 12 bytes in all, so port 1 starts at 98.
uint8_t pidBase(int port) { return uint8_t(86 + 12 * port); }

using motor_api = register_test;

TEST_F(motor_api, motor_sets_power_mode_duty_and_direction_of_its_own_slot_only) {
    // The duty is four times the size of the percentage, capped at 400: -50 gives 200 and 250
    // gives 400. Direction is 1 for negative, 2 for positive and 0 for zero.
    const struct {
        int percent;
        uint16_t duty;
        uint8_t direction;
    } cases[] = {{-50, 200, 1}, {0, 0, 0}, {250, 400, 2}, {100, 400, 2}, {-100, 400, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        // Every other motor in position mode with brake: their fields must survive.
        peer().set_register8(Modes, 0xFF);
        peer().set_register8(Directions, 0xFF);
        motor(2, c.percent);
        // Port 2 owns bits 4 and 5. Clearing them in 0xFF leaves 0xCF, so the other motors keep
        // mode 3.
        EXPECT_EQ(peer().register8(Modes), 0xCF);
        EXPECT_EQ(peer().register16(pwm(2)), c.duty);
        EXPECT_EQ(motorField(Directions, 2), c.direction);
        EXPECT_EQ(peer().register8(Directions) & 0xCF, 0xCF);
    }
}

TEST_F(motor_api, setPwm_caps_the_duty_at_400_and_always_selects_power_mode) {
    // 99 gives 4 * 99 = 396. For 16384 the product is 65536, which is 0 in 16 bits, and the duty
    // is 0 rather than 400.
    const struct { uint16_t power, duty; } cases[] = {{100, 400}, {150, 400}, {0, 0}, {99, 396}, {16384, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.power);
        peer().set_register8(Modes, 0x03);
        Private::Motor::instance()->setPwm(0, c.power);
        EXPECT_EQ(peer().register16(pwm(0)), c.duty);
        EXPECT_EQ(motorField(Modes, 0), 0);
    }
}

TEST_F(motor_api, setpwm_writes_the_duty_leaves_the_direction_and_answers_minus_one) {
    peer().set_register8(Directions, 0x02);
    EXPECT_EQ(setpwm(0, 50), -1);
    EXPECT_EQ(peer().register16(pwm(0)), 200);
    EXPECT_EQ(motorField(Directions, 0), 2);
    EXPECT_EQ(getpwm(0), -1);
}

TEST_F(motor_api, freeze_holds_at_full_power_and_off_releases) {
    EXPECT_EQ(freeze(3), 0);
    EXPECT_EQ(peer().register16(pwm(3)), 400);
    // Direction 3 with full duty holds the motor; off, checked below, goes back to direction 0.
    EXPECT_EQ(motorField(Directions, 3), 3);
    // Puts port 3 in mode 3, so the check after off shows that the mode is reset too.
    peer().set_register8(Modes, 0xC0);
    off(3);
    EXPECT_EQ(motorField(Directions, 3), 0);
    EXPECT_EQ(motorField(Modes, 3), 0);
}

TEST_F(motor_api, alloff_stops_every_motor) {
    for (int port = 0; port < 4; ++port) fd(port);
    // 0xAA is binary 10 in all four fields, the forward direction for every port.
    EXPECT_EQ(peer().register8(Directions), 0xAA);
    alloff();
    EXPECT_EQ(peer().register8(Directions), 0);
    bk(1);
    EXPECT_EQ(motorField(Directions, 1), 1);
}

TEST_F(motor_api, move_to_position_runs_toward_the_goal_whatever_the_sign_of_speed) {
    // The sign of the velocity comes from comparing goal and counter. From 410000 to 0 the speed
    // 300 goes out as -300, or 65236 in 16 bits, and a goal equal to the counter keeps it
    // positive.
    const struct {
        const char* name;
        int counter, speed, goal;
        uint16_t velocity;
    } cases[] = {
        {"forward from 0", 0, 300, 410000, 300},
        {"back to 0", 410000, 300, 0, uint16_t(-300)},
        {"negative speed forward", 0, -300, 410000, 300},
        {"already at goal", 5, 300, 5, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer().set_register8(Modes, 0);
        peer().set_register32(position(0), uint32_t(c.counter));
        clear();
        EXPECT_EQ(mtp(0, c.speed, c.goal), 0);
        // Mode first, then the goal, then the speed that starts the move.
        const std::vector<reg_write> expected = {
            {Modes, 0x03, 1}, {goalPosition(0), uint32_t(c.goal), 4}, {goalVelocity(0), c.velocity, 2}};
        EXPECT_EQ(writes(), expected);
    }
}

TEST_F(motor_api, move_relative_position_adds_the_distance_to_the_counter_now) {
    peer().set_register32(position(1), 1000);
    clear();
    EXPECT_EQ(mrp(1, 400, -200000), 0);
    // The goal is 1000 - 200000 = -199000, below the counter, so the positive speed 400 is sent as
    // -400. Mode 0x0C is mode 3 in port 1's field.
    const std::vector<reg_write> expected = {
        {Modes, 0x0C, 1}, {goalPosition(1), uint32_t(-199000), 4}, {goalVelocity(1), uint16_t(-400), 2}};
    EXPECT_EQ(writes(), expected);

    clear();
    EXPECT_EQ(mrp(4, 400, 10), -1);
    EXPECT_EQ(exchanges(), 0u);
}

TEST_F(motor_api, move_at_velocity_selects_speed_mode_then_the_low_16_bits) {
    EXPECT_EQ(mav(3, -5), 0);
    EXPECT_EQ(motorField(Modes, 3), 1);
    // -5 in 16 bits is 0xFFFB. The driver's pidVelocity hands back the same unsigned value.
    EXPECT_EQ(peer().register16(goalVelocity(3)), 0xFFFB);
    EXPECT_EQ(Private::Motor::instance()->pidVelocity(3), 0xFFFB);
}

TEST_F(motor_api, get_motor_done_reads_the_ports_own_done_flag) {
    // Done flags take one bit per port, so 0x04 marks port 2 alone.
    peer().set_register8(DoneFlags, 0x04);
    EXPECT_EQ(get_motor_done(2), 1);
    EXPECT_EQ(get_motor_done(1), 0);
    EXPECT_TRUE(Private::Motor::instance()->isPidActive(0));
    EXPECT_FALSE(Private::Motor::instance()->isPidActive(2));
    // Must return at once because the flag is set; otherwise the test would hang here.
    bmd(2);
}

TEST_F(motor_api, ports_outside_0_to_3_answer_at_once_without_any_exchange) {
    const auto start = std::chrono::steady_clock::now();
    // A sleeping implementation would need 2 ms per call.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(get_motor_done(5), -1);
        bmd(5);
        EXPECT_EQ(get_motor_done(-1), -1);
    }
    // Three calls a pass at 2 ms each would come to 600 ms, well over this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    motor(4, 50);
    off(4);
    mav(4, 10);
    mtp(4, 10, 10);
    cmpc(4);
    set_pid_gains(4, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(gmpc(4), 0);
    EXPECT_EQ(Private::Motor::instance()->controlMode(4), 0);
    EXPECT_EQ(exchanges(), 0u);
}

TEST_F(motor_api, position_counter_is_the_signed_register_and_clears_to_zero) {
    peer().set_register32(position(2), uint32_t(-499));
    EXPECT_EQ(gmpc(2), -499);
    clear();
    cmpc(2);
    const std::vector<reg_write> expected = {{position(2), 0, 4}};
    EXPECT_EQ(writes(), expected);
}

TEST_F(motor_api, pid_gains_go_out_in_p_i_d_pd_id_dd_order_and_are_not_read_back) {
    set_pid_gains(1, 1, 2, 3, -4, 5, 6);
    const uint8_t base = pidBase(1);
    // From base 98 the writes go to 98, 102, 106, 100, 104 and 108, so their order is not address
    // order. The -4 travels as 0xFFFC.
    const std::vector<reg_write> expected = {{uint8_t(base + 0), 1, 2}, {uint8_t(base + 4), 2, 2},
                                             {uint8_t(base + 8), 3, 2}, {uint8_t(base + 2), 0xFFFC, 2},
                                             {uint8_t(base + 6), 5, 2}, {uint8_t(base + 10), 6, 2}};
    EXPECT_EQ(writes(), expected);

    clear();
    // Distinct starting values show whether the call leaves its reference arguments alone; the sum
    // must stay 57.
    short p = 7, i = 8, d = 9, pd = 10, id = 11, dd = 12;
    get_pid_gains(1, p, i, d, pd, id, dd);
    EXPECT_EQ(exchanges(), 0u);
    EXPECT_EQ(p + i + d + pd + id + dd, 7 + 8 + 9 + 10 + 11 + 12);
}

} // namespace
