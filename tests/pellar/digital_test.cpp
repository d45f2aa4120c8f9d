// Digital port functions against a recording co-processor peer.

#include "register_fixture.hpp"

#include <pellar/digital.h>
#include <pellar/digital.hpp>

#include "device/digital.hpp"

using namespace pellar_test;

namespace {

// Checks the digital port functions and the Digital class by comparing each call with the contents
// of 16-bit registers held by the recording peer. Port n is bit n of each register, so a setter
// has to read the register, change one bit and write it back. Tests preload registers through
// peer() to stand for the hardware, and use exchanges() to show that a refused call caused no
// traffic.
constexpr uint8_t Inputs = 1, Outputs = 3, Pullups = 5, Directions = 7;

using digital_api = register_test;

TEST_F(digital_api, digital_is_active_low_while_the_raw_readers_are_not) {
    peer().set_register16(Inputs, uint16_t(~(1u << 9)));
    EXPECT_EQ(digital(9), 1);
    EXPECT_EQ(get_digital_value(9), 0);
    EXPECT_FALSE(Digital(9).value());
    EXPECT_EQ(digital(8), 0);
    EXPECT_EQ(get_digital_value(8), 1);
    EXPECT_TRUE(Digital(8).value());
}

TEST_F(digital_api, setters_change_only_their_bit_of_the_register) {
    const struct {
        const char* name;
        void (*set)(int, int);
        uint8_t address;
    } cases[] = {{"value", set_digital_value, Outputs},
                 {"output", set_digital_output, Directions},
                 {"pull-up", set_digital_pullup, Pullups}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer().set_register16(c.address, 0x8001);
        // Port 4 is bit 0x0010, so 0x8001 becomes 0x8011. The 7 counts as plain true and must not
        // spill into neighbouring bits; clearing port 15 then leaves 0x0011.
        c.set(4, 7);
        EXPECT_EQ(peer().register16(c.address), 0x8011);
        c.set(15, 0);
        EXPECT_EQ(peer().register16(c.address), 0x0011);
    }
    EXPECT_EQ(get_digital_output(4), 1);
    EXPECT_EQ(get_digital_pullup(4), 1);
    EXPECT_EQ(get_digital_output(5), 0);
}

TEST_F(digital_api, port_numbers_are_taken_as_8_bits) {
    // 256 cut to 8 bits is 0, so the write lands on bit 0.
    set_digital_value(256, 1);
    EXPECT_EQ(peer().register16(Outputs), 0x0001);
}

TEST_F(digital_api, direction_unknown_and_ports_above_15_touch_nothing) {
    auto* device = Private::Digital::instance();
    EXPECT_FALSE(device->setDirection(3, Private::Digital::Unknown));
    EXPECT_FALSE(device->setValue(16, true));
    EXPECT_FALSE(device->setPullup(16, true));
    EXPECT_EQ(get_digital_value(16), 0);
    EXPECT_EQ(digital(16), 1) << "an absent line reads 0, which the active-low reader turns into 1";
    // Bad ports and the Unknown direction are turned away before the link is used, not by the
    // peer.
    EXPECT_EQ(exchanges(), 0u);
}

TEST_F(digital_api, the_port_class_drives_the_same_bits) {
    Digital port(6);
    EXPECT_TRUE(port.setOutput(true));
    EXPECT_TRUE(port.isOutput());
    EXPECT_TRUE(port.setValue(true));
    EXPECT_TRUE(port.setPullup(true));
    EXPECT_TRUE(port.pullup());
    EXPECT_EQ(peer().register16(Directions), 0x0040);
    EXPECT_EQ(peer().register16(Outputs), 0x0040);
    EXPECT_TRUE(port.setOutput(false));
    EXPECT_FALSE(port.isOutput());
}

} // namespace
