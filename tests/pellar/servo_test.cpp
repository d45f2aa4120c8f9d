// Servo functions against a recording co-processor peer.

#include "register_fixture.hpp"

#include <pellar/servo.h>
#include <pellar/servo.hpp>

#include "device/servo.hpp"

using namespace pellar_test;

namespace {

// Checks the servo functions against the registers of the recording peer. Positions from 0 to 1023
// are stored as pulses from 600 to 2400, one 16-bit register per port, and both directions of that
// conversion round down. The enable bits of all four ports share one byte, so switching a servo
// means reading the byte, changing a bit and writing it back if it differs.
constexpr uint8_t Enables = 59;
uint8_t pulseRegister(int port) { return uint8_t(76 + 2 * port); }

using servo_api = register_test;

TEST_F(servo_api, positions_are_clamped_to_1023_and_written_as_pulses) {
    const struct {
        // 512 gives 600 + 512 * 1800 / 1023, about 1500.9, stored as 1500.
        int position;
        uint16_t pulse;
    } cases[] = {{0, 600}, {1023, 2400}, {5000, 2400}, {512, 1500}, {70000, 2400}, {65536 + 1023, 2400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        set_servo_position(1, c.position);
        EXPECT_EQ(peer().register16(pulseRegister(1)), c.pulse);
    }
}

TEST_F(servo_api, reading_back_rounds_down_and_clamps) {
    // 1500 gives 900 * 1023 / 1800 = 511.5, read as 511. Pulses outside 600 to 2400 read as the
    // nearest end.
    const struct {
        uint16_t pulse;
        int position;
    } cases[] = {{2400, 1023}, {100, 0}, {600, 0}, {1500, 511}, {3000, 1023}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pulse);
        peer().set_register16(pulseRegister(2), c.pulse);
        EXPECT_EQ(get_servo_position(2), c.position);
    }
    // What was written is not always what reads back.
    set_servo_position(3, 512);
    EXPECT_EQ(get_servo_position(3), 511);
    Servo servo(3);
    servo.setPosition(1023);
    EXPECT_EQ(servo.position(), 1023);
}

TEST_F(servo_api, enabling_writes_only_when_the_bit_changes_and_keeps_the_others) {
    // Port 0's enable is bit 4. The low four bits belong to no servo and must survive each change
    // below.
    peer().set_register8(Enables, 0x10 | 0x0F);
    set_servo_enabled(0, 7);
    EXPECT_EQ(exchanges(), 1u) << "a servo already enabled needs one read and no write";
    EXPECT_TRUE(writes().empty());

    clear();
    disable_servo(0);
    const std::vector<reg_write> expected = {{Enables, 0x0F, 1}};
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(get_servo_enabled(0), 0);

    enable_servos();
    EXPECT_EQ(peer().register8(Enables), 0xFF);
    EXPECT_TRUE(Servo(2).isEnabled());
    disable_servos();
    EXPECT_EQ(peer().register8(Enables), 0x0F);
}

TEST_F(servo_api, ports_outside_0_to_3_write_nothing) {
    // 65535 lies outside the position range, so it cannot be mistaken for a real reading.
    EXPECT_EQ(get_servo_position(7), 65535);
    EXPECT_EQ(get_servo_enabled(7), 0);
    EXPECT_FALSE(Private::Servo::instance()->setPosition(4, 100));
    enable_servo(4);
    set_servo_position(-1, 100);
    EXPECT_EQ(exchanges(), 0u);
}

} // namespace
