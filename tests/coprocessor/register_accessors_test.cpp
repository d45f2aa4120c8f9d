// torbank's register accessors: the register traffic they cause and how they decode images.

#include "coprocessor/register_accessors.hpp"

#include "coprocessor/pellar.hpp"
#include "link_test_support.hpp"

#include <array>
#include <functional>

using namespace pellar_test;

namespace {

using writes = std::vector<std::pair<uint8_t, uint8_t>>;
using image = std::array<unsigned char, 88>;

// The peer acts as a register file, so read-modify-write sequences see their own writes.
class register_accessors : public testing::Test {
protected:
    void SetUp() override {
        // reset_peer() switches the applying of writes off, so it has to run before the next line
        // turns it on. The other order would leave registers unchanged after a write, and the
        // checks on register8() and register16() would fail.
        peer = &reset_peer();
        peer->set_apply_writes(true);
        Private::Pellar::instance();
    }
    // The writes of each frame sent since the last call, one entry per frame.
    std::vector<writes> traffic() {
        // Recorded frames are dropped once converted, so each expectation sees just the frames
        // since the previous call. A frame that writes nothing still yields an entry, an empty
        // list, which is how the read half of a read-modify-write shows up.
        std::vector<writes> out;
        for (const auto& f : peer->frames()) out.push_back(frame_writes(f));
        peer->clear_frames();
        return out;
    }
    frame_peer* peer = nullptr;
};

// Register addresses double as indexes into the image. Bytes not listed stay zero, and byte 0
// holds the same start byte the peer uses, 0x4A.
image image_with(std::initializer_list<std::pair<uint8_t, uint8_t>> bytes) {
    image out{};
    out[0] = 0x4A;
    for (const auto& [address, value] : bytes) out[address] = value;
    return out;
}

TEST_F(register_accessors, goal_position_is_written_in_units_to_the_swapped_slot_and_cached) {
    // One tick is 250 units and the value goes out high byte first: 10 ticks are 2500, or
    // 0x000009C4. Port 2 uses slot 3 (148 to 151) and port 3 uses slot 2 (144 to 147), where -1
    // tick becomes -250, or 0xFFFFFF06.
    EXPECT_TRUE(set_motor_goal_position(2, 10));
    EXPECT_EQ(traffic(), (std::vector<writes>{{{148, 0}, {149, 0}, {150, 0x09}, {151, 0xC4}}}));
    EXPECT_TRUE(set_motor_goal_position(3, -1));
    EXPECT_EQ(traffic(), (std::vector<writes>{{{144, 0xFF}, {145, 0xFF}, {146, 0xFF}, {147, 0x06}}}));

    // The getters must answer from the cached goal: a filler image must not change the result, a
    // null image must be accepted, and no frame may be sent.
    image anything;
    anything.fill(0x77);
    EXPECT_EQ(get_motor_goal_position(2, anything.data()), 10);
    EXPECT_EQ(get_motor_goal_position(3, nullptr), -1);
    EXPECT_TRUE(traffic().empty());
}

TEST_F(register_accessors, goal_velocity_writes_its_low_16_bits_and_is_cached) {
    // Unlike the goal position, the velocity is not scaled: -2 goes out as 0xFFFE. The getter must
    // return it with its sign intact.
    EXPECT_TRUE(set_motor_goal_velocity(1, -2));
    EXPECT_EQ(traffic(), (std::vector<writes>{{{64, 0xFF}, {65, 0xFE}}}));
    EXPECT_EQ(get_motor_goal_velocity(1, nullptr), -2);
}

TEST_F(register_accessors, pwm_sets_mode_zero_then_four_times_power_capped_at_400) {
    // Duty is power times 4, limited to 400: 99 gives 396, while 255 would give 1020 and is cut to
    // 400. Ports 2 and 3 are swapped here too, so port 2 writes at 76 and port 3 at 74.
    const std::vector<std::tuple<uint8_t, uint8_t, uint8_t, uint16_t>> cases = {
        // port, power, PWM register, duty written
        {0, 100, 70, 400}, {0, 200, 70, 400}, {0, 255, 70, 400}, {0, 0, 70, 0},
        {1, 25, 72, 100},  {2, 50, 76, 200},  {3, 99, 74, 396},
    };
    for (const auto& [port, power, address, duty] : cases) {
        SCOPED_TRACE(testing::Message() << "port " << int(port) << " power " << int(power));
        // All mode bits are set again before each case, so that clearing one two-bit field is
        // visible and damage to another would show. For port 2, slot 3, the expected value is 0xFF
        // without 0xC0, which is 0x3F.
        peer->set_register8(58, 0xFF);
        EXPECT_TRUE(set_motor_pwm(port, power));
        const uint8_t slot = fix_port(port);
        const uint8_t mode_cleared = static_cast<uint8_t>(0xFF & ~(3u << (2 * slot)));
        // The empty first entry is the read of the mode register. The cleared mode must follow it,
        // and the duty comes last as a high and a low byte, so 400 is written as 0x01, 0x90.
        EXPECT_EQ(traffic(),
                  (std::vector<writes>{{},
                                       {{58, mode_cleared}},
                                       {{address, uint8_t(duty >> 8)}, {uint8_t(address + 1), uint8_t(duty & 0xFF)}}}));
    }
}

TEST_F(register_accessors, direction_of_port_2_lands_in_slot_3_after_mode_zero) {
    peer->set_register8(58, 0xFF);
    peer->set_register8(59, 0x00);
    EXPECT_TRUE(set_motor_direction(2, 2));
    EXPECT_EQ(peer->register8(59), 0x80); // bits 6 and 7 = 2
    EXPECT_EQ(peer->register8(58), 0x3F); // bits 6 and 7 = 0, the others kept
    EXPECT_EQ(traffic().size(), 4u);      // two read-modify-writes

    // This call builds on the registers left by the previous one. Direction 1 in bits 4 and 5
    // turns 0x80 into 0x90, and clearing the same bits of the mode turns 0x3F into 0x0F, so port
    // 2's fields must survive.
    EXPECT_TRUE(set_motor_direction(3, 1));
    EXPECT_EQ(peer->register8(59), 0x90); // slot 2: bits 4 and 5
    EXPECT_EQ(peer->register8(58), 0x0F);

    const image reply = image_with({{58, peer->register8(58)}, {59, peer->register8(59)}});
    EXPECT_EQ(get_motor_direction(2, reply.data()), 2);
    EXPECT_EQ(get_motor_direction(3, reply.data()), 1);
    EXPECT_EQ(get_motor_mode(0, reply.data()), 3);
    EXPECT_EQ(get_motor_mode(2, reply.data()), 0);
}

TEST_F(register_accessors, mode_values_never_reach_a_neighbouring_field) {
    peer->set_register8(58, 0x00);
    // Only the low two bits of the mode may be used: 7 becomes 3, shifted by 2 to 0x0C. Without
    // the mask it would be 0x1C and spill into slot 2.
    EXPECT_TRUE(set_motor_mode(1, 7));
    EXPECT_EQ(peer->register8(58), 0x0C);
}

TEST_F(register_accessors, stop_leaves_mode_and_direction_zero_whatever_it_is_told) {
    // The flag makes no difference: passing false also clears both fields and does not restart the
    // motor. Both registers are refilled each time so the second pass can't succeed on the first
    // one's result.
    for (bool stop : {true, false}) {
        peer->set_register8(58, 0xFF);
        peer->set_register8(59, 0xFF);
        EXPECT_TRUE(set_motor_stop(0, stop));
        EXPECT_EQ(peer->register8(58), 0xFC);
        EXPECT_EQ(peer->register8(59), 0xFC);
    }
    // Register 59 still holds 0xFC from the loop. Port 3 is slot 2, so bits 4 and 5 are cleared as
    // well, giving 0xCC.
    EXPECT_TRUE(stop_motor(3));
    EXPECT_EQ(peer->register8(59), 0xCC);

    // A motor counts as stopped when its mode and direction fields are zero, as they are for all
    // four ports in an empty image. With 0x40 in the direction register, port 2 is moving but port
    // 3 is not.
    const image idle = image_with({});
    for (uint8_t port = 0; port < 4; ++port) EXPECT_TRUE(get_motor_stop(port, idle.data()));
    const image moving = image_with({{59, 0x40}}); // slot 3 = port 2 has a direction
    EXPECT_FALSE(get_motor_stop(2, moving.data()));
    EXPECT_TRUE(get_motor_stop(3, moving.data()));
}

TEST_F(register_accessors, position_counter_reads_ticks_rounded_toward_zero) {
    // Division by 250 drops the fraction, so -499 reads as -1, where rounding down would give -2.
    // The smallest 32-bit value is included to check that the full range survives.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {-499, -1}, {499, 1}, {-500, -2}, {250, 1}, {249, 0}, {0, 0}, {INT32_MIN, INT32_MIN / 250}};
    for (const auto& [units, ticks] : cases) {
        SCOPED_TRACE(units);
        peer->set_register32(54, static_cast<uint32_t>(units)); // port 2 is slot 3
        // With a null image the counter has to come from the peer through the link, which is why
        // the register is set there and not in an image.
        EXPECT_EQ(get_motor_bemf(2, nullptr), ticks);
    }
    EXPECT_TRUE(clear_motor_bemf(3));
    // Only the last frame is compared, since the reads in the loop above left their own frames in
    // the record. Port 3 is slot 2, so its counter occupies 50 to 53.
    EXPECT_EQ(traffic().back(), (writes{{50, 0}, {51, 0}, {52, 0}, {53, 0}}));
    EXPECT_EQ(per_tick_small_to_large(-3), -750);
    EXPECT_EQ(per_tick_large_to_small(-749), -2);
}

TEST_F(register_accessors, velocity_and_pwm_read_from_the_slot) {
    // Values are stored high byte first: 0xFFFFFF38 is -200 and 0x0190 is 400. The PWM value is
    // returned as the raw duty, not converted back to a power.
    const image reply = image_with({{66, 0xFF},
                                    {67, 0xFF},
                                    {68, 0xFF},
                                    {69, 0x38}, // slot 1: -200
                                    {76, 0x01},
                                    {77, 0x90}}); // slot 3: 400
    EXPECT_EQ(get_motor_bemf_vel(1, reply.data()), -200);
    EXPECT_EQ(get_motor_pwm(2, reply.data()), 400);
}

TEST_F(register_accessors, done_flags_are_one_bit_per_port) {
    // These flags are not swapped like the motor slots: 0x04 is bit 2 and belongs to port 2. A
    // slot lookup would wrongly look for it in bit 3.
    const image reply = image_with({{60, 0x04}}); // port 2 done
    for (uint8_t port = 0; port < 4; ++port) {
        SCOPED_TRACE(int(port));
        EXPECT_EQ(get_motor_done(port, reply.data()), port == 2);
        EXPECT_EQ(get_motor_pid_active(port, reply.data()), port != 2);
    }
}

TEST_F(register_accessors, servo_pulse_formula_both_ways) {
    // The pulse is 600 + position * 1800 / 2047 with the fraction dropped, and positions above
    // 2047 are limited first. Position 1 adds 0.88, so it still gives 600.
    const std::vector<std::pair<uint16_t, uint16_t>> writes_of = {
        {1024, 1500}, {0, 600}, {2047, 2400}, {5000, 2400}, {1, 600}};
    for (const auto& [position, pulse] : writes_of) {
        SCOPED_TRACE(position);
        EXPECT_TRUE(set_servo_position(1, position));
        EXPECT_EQ(peer->register16(80), pulse);
    }
    // The reverse is (pulse - 600) * 2047 / 1800, again without the fraction, and pulses outside
    // 600 to 2400 are limited. A round trip can lose one step: 1024 is written as 1500, which
    // reads back as 1023.
    const std::vector<std::pair<uint16_t, uint16_t>> reads_of = {
        {1500, 1023}, {600, 0}, {2400, 2047}, {100, 0}, {3000, 2047}};
    for (const auto& [pulse, position] : reads_of) {
        SCOPED_TRACE(pulse);
        const image reply = image_with({{80, pulse >> 8}, {81, pulse & 0xFF}});
        EXPECT_EQ(get_servo_position(1, reply.data()), position);
    }
}

TEST_F(register_accessors, servo_enable_is_bit_4_plus_port) {
    // Bit 0 is set beforehand to prove that the low bits are kept. Enabling port 0 gives 0x11,
    // then enabling port 3 and disabling port 0 gives 0x81.
    peer->set_register8(61, 0x01);
    set_servo_enabled(0, true);
    EXPECT_EQ(peer->register8(61), 0x11);
    set_servo_enabled(3, true);
    set_servo_enabled(0, false);
    EXPECT_EQ(peer->register8(61), 0x81);
    const image reply = image_with({{61, 0x11}});
    EXPECT_TRUE(get_servo_enabled(0, reply.data()));
    EXPECT_FALSE(get_servo_enabled(1, reply.data()));
}

TEST_F(register_accessors, ports_out_of_range_cost_no_exchange) {
    image reply;
    // With all bits set, a getter that ignored the range check and read the image would tend to
    // return something nonzero, which turns its entry in the table true and fails the test.
    reply.fill(0xFF);
    const unsigned char* r = reply.data();
    int16_t gain = 42;
    const std::vector<std::pair<const char*, std::function<bool()>>> rejected = {
        {"set_motor_pwm", [] { return set_motor_pwm(4, 10); }},
        {"set_motor_mode", [] { return set_motor_mode(4, 1); }},
        {"set_motor_direction", [] { return set_motor_direction(4, 1); }},
        {"set_motor_goal_position", [] { return set_motor_goal_position(4, 1); }},
        {"set_motor_goal_velocity", [] { return set_motor_goal_velocity(255, 1); }},
        {"set_motor_pid_gains", [] { return set_motor_pid_gains(4, 1, 1, 1, 1, 1, 1); }},
        {"clear_motor_bemf", [] { return clear_motor_bemf(4); }},
        {"set_motor_stop", [] { return set_motor_stop(4, true); }},
        {"stop_motor", [] { return stop_motor(4); }},
        {"set_servo_position", [] { return set_servo_position(4, 100); }},
        {"set_servo_enabled",
         [] {
             // This setter returns nothing, so the lambda supplies the false itself. What checks
             // the rejection here is the empty traffic at the end.
             set_servo_enabled(4, true);
             return false;
         }},
        {"set_digital_value", [] { return set_digital_value(16, true); }},
        {"set_digital_direction", [] { return set_digital_direction(16, true); }},
        {"get_pid_gains", [&] { return get_pid_gains(4, gain, gain, gain, gain, gain, gain); }},
        {"motor getters",
         [&] {
             return get_motor_mode(4, r) || get_motor_direction(4, r) || get_motor_done(4, r)
                 || get_motor_pid_active(4, r) || get_motor_bemf(4, r) || get_motor_bemf_vel(4, r)
                 || get_motor_pwm(4, r) || get_motor_goal_position(4, r) || get_motor_goal_velocity(4, r)
                 || get_motor_stop(4, r);
         }},
        {"other getters",
         [&] {
             return get_servo_enabled(4, r) || digital_value(16, r) || digital_output(16, r) || analog_value(6, r);
         }},
    };
    for (const auto& [name, call] : rejected) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call());
    }
    EXPECT_EQ(gain, 42);
    // The servo getter reports a bad port as 65535, not zero, so it can't join the table of calls
    // expected to yield false.
    EXPECT_EQ(get_servo_position(4, r), 65535);
    EXPECT_TRUE(traffic().empty());
}

TEST_F(register_accessors, pid_gains_default_until_set_then_written_p_i_d_pd_id_dd) {
    // No test here sets gains for ports 1 and 3, so their defaults are still visible even if
    // values cached by an earlier test remain.
    for (uint8_t port : {1, 3}) {
        int16_t p = 0, i = 0, d = 0, pd = 0, id = 0, dd = 0;
        ASSERT_TRUE(get_pid_gains(port, p, i, d, pd, id, dd));
        EXPECT_EQ((std::array<int16_t, 6>{p, i, d, pd, id, dd}),
                  (std::array<int16_t, 6>{2000, 200, 1, 1000, 1000, 1000}));
    }
    // Each gain goes out in its own frame, in argument order, but the addresses interleave: p, i
    // and d lie at 124, 128 and 132, with pd, id and dd two bytes after each. Distinct values
    // expose a mix-up, and -1 checks the sign.
    EXPECT_TRUE(set_motor_pid_gains(2, 1, 2, 3, 4, 5, -1));
    // Port 2 is slot 3, whose gains start at 88 + 36.
    EXPECT_EQ(traffic(),
              (std::vector<writes>{{{124, 0}, {125, 1}},
                                   {{128, 0}, {129, 2}},
                                   {{132, 0}, {133, 3}},
                                   {{126, 0}, {127, 4}},
                                   {{130, 0}, {131, 5}},
                                   {{134, 0xFF}, {135, 0xFF}}}));
    int16_t p, i, d, pd, id, dd;
    ASSERT_TRUE(get_pid_gains(2, p, i, d, pd, id, dd));
    EXPECT_EQ((std::array<int16_t, 6>{p, i, d, pd, id, dd}), (std::array<int16_t, 6>{1, 2, 3, 4, 5, -1}));
}

TEST_F(register_accessors, sensors_decode_the_image) {
    const image reply = image_with({{11, 0xFF},
                                    {12, 0xFF},
                                    {21, 0x00},
                                    {22, 0x08}, // analog 0, 5
                                    {30, 0xFF},
                                    {31, 0xFE},
                                    {40, 0x7F},
                                    {41, 0xFF}, // accel x, gyro z
                                    {26, 0x80},
                                    {27, 0x00}, // magneto y
                                    {86, 0x03},
                                    {87, 0x20}}); // battery 800
    // Analog readings drop the two lowest bits of the stored word: 0xFFFF becomes 16383 and 0x0008
    // becomes 2. The motion sensors below use the full word as a signed number.
    EXPECT_EQ(analog_value(0, reply.data()), 16383);
    EXPECT_EQ(analog_value(5, reply.data()), 2);
    EXPECT_EQ(accel_x(reply.data()), -2);
    EXPECT_EQ(gyro_z(reply.data()), 32767);
    EXPECT_EQ(magneto_y(reply.data()), -32768);
    EXPECT_EQ(battery_raw_reading(reply.data()), 800);
    EXPECT_NEAR(battery_power_level(800), 7.236, 0.001);
    // The conversion has a small negative offset and is not limited at zero, so a raw reading of 0
    // gives a slightly negative level.
    EXPECT_FLOAT_EQ(battery_power_level(0), -0.02070635f);
    EXPECT_TRUE(accel_calibrated(reply.data()) && gyro_calibrate() && magneto_calibrated(nullptr));
    EXPECT_TRUE(traffic().empty());
}

TEST_F(register_accessors, digital_bits_read_from_image_and_update_by_read_modify_write) {
    // Each register pair is one 16-bit word, high byte first, with one bit per port: 0x80 at 3 and
    // 0x01 at 4 are ports 15 and 0.
    const image reply = image_with({{3, 0x80}, {4, 0x01}, {9, 0x00}, {10, 0x04}});
    EXPECT_TRUE(digital_value(0, reply.data()));
    EXPECT_TRUE(digital_value(15, reply.data()));
    EXPECT_FALSE(digital_value(1, reply.data()));
    EXPECT_TRUE(digital_output(2, reply.data()));

    // Values are set through the word at 5, while digital_value() reads the one at 3. Setting port
    // 3 turns 0x0001 into 0x0009, and clearing port 0 leaves 0x0008; each update costs a read and
    // a write.
    peer->set_register16(5, 0x0001);
    EXPECT_TRUE(set_digital_value(3, true));
    EXPECT_EQ(peer->register16(5), 0x0009);
    EXPECT_TRUE(set_digital_value(0, false));
    EXPECT_EQ(peer->register16(5), 0x0008);
    EXPECT_EQ(traffic().size(), 4u);
    EXPECT_TRUE(set_digital_direction(12, true));
    EXPECT_EQ(peer->register16(9), 0x1000);
}

} // namespace
