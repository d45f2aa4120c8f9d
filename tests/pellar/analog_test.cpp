// Analog and inertial sensor functions against a recording co-processor peer.

#include "register_fixture.hpp"

#include <pellar/accel.h>
#include <pellar/analog.h>
#include <pellar/analog.hpp>
#include <pellar/gyro.h>
#include <pellar/magneto.h>

using namespace pellar_test;

namespace {

// One bit per port: port 0 is 0x01, port 2 is 0x04.
constexpr uint8_t Pullups = 21;
// Each reading takes two bytes, so port 2 is at 13 and port 5 at 19, just below the pull-up
// register.
uint8_t input(int port) { return uint8_t(9 + 2 * port); }

using analog_api = register_test;

TEST_F(analog_api, the_c_readers_rewrite_the_pullup_every_time) {
    peer().set_register8(Pullups, 0x04);
    peer().set_register16(input(2), 1234);
    EXPECT_EQ(analog(2), 1234);
    // Pull-up already on: written all the same.
    const std::vector<reg_write> on = {{Pullups, 0x04, 1}};
    EXPECT_EQ(writes(), on);
    EXPECT_EQ(get_analog_pullup(2), 1);

    // Leaves only the write made by analog_et in the record compared below.
    clear();
    EXPECT_EQ(analog_et(2), 1234);
    const std::vector<reg_write> off = {{Pullups, 0x00, 1}};
    EXPECT_EQ(writes(), off);
    EXPECT_EQ(get_analog_pullup(2), 0);
}

TEST_F(analog_api, the_port_classes_leave_the_pullup_alone) {
    peer().set_register16(input(5), 4095);
    // All three read the same raw value: 4095 >> 4 is 255 and 4095 >> 2 is 1023.
    EXPECT_EQ(Analog(5).value(), 4095);
    EXPECT_EQ(Analog8(5).value(), 255);
    EXPECT_EQ(Analog10(5).value(), 1023);
    // The call through the base type must still give the 8-bit value; without virtual dispatch it
    // would be 4095.
    const Analog& through_base = Analog8(5);
    EXPECT_EQ(through_base.value(), 255);
    EXPECT_TRUE(writes().empty());
}

// 15 and 16 straddle an 8-bit step and show that low bits are cut off, not rounded: 15 >> 4 is 0,
// 15 >> 2 is 3.
TEST_F(analog_api, narrower_readers_shift_the_12_bit_reading) {
    const struct {
        uint16_t raw;
        int a8, a10;
    } cases[] = {{4095, 255, 1023}, {15, 0, 3}, {16, 1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        peer().set_register16(input(0), c.raw);
        EXPECT_EQ(analog8(0), c.a8);
        EXPECT_EQ(analog10(0), c.a10);
        EXPECT_EQ(analog12(0), c.raw);
    }
    // Port 0's pull-up bit is on after these readers.
    EXPECT_EQ(peer().register8(Pullups), 0x01);
}

TEST_F(analog_api, ports_above_5_read_0_and_write_nothing) {
    EXPECT_EQ(analog(6), 0);
    EXPECT_EQ(analog_et(6), 0);
    set_analog_pullup(7, 1);
    EXPECT_EQ(get_analog_pullup(6), 0);
    // A result of 0 could also come from an empty register, so the count proves that the peer was
    // not even asked.
    EXPECT_EQ(exchanges(), 0u);
}

// 0xFFFF must come back as -1, which an unsigned conversion would turn into 65535, while 0x7FFE
// stays positive at 32766. The two-byte registers run from 22 to 38 in steps of 2.
TEST_F(analog_api, inertial_axes_are_signed_16_bit_registers) {
    const struct {
        const char* name;
        signed short (*read)();
        uint8_t address;
    } cases[] = {{"magneto_x", magneto_x, 22}, {"magneto_y", magneto_y, 24}, {"magneto_z", magneto_z, 26},
                 {"accel_x", accel_x, 28},     {"accel_y", accel_y, 30},     {"accel_z", accel_z, 32},
                 {"gyro_x", gyro_x, 34},       {"gyro_y", gyro_y, 36},       {"gyro_z", gyro_z, 38}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer().set_reply({});
        peer().set_register16(c.address, 0xFFFF);
        EXPECT_EQ(c.read(), -1);
        peer().set_register16(c.address, 0x7FFE);
        EXPECT_EQ(c.read(), 32766);
    }
    EXPECT_EQ(magneto_calibrate(), 0);
    EXPECT_EQ(accel_calibrate(), 0);
    EXPECT_EQ(gyro_calibrate(), 0);
}

} // namespace
