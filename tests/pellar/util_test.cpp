// The system helpers of the device layer and the small fixed-output functions.

#include <pellar/ir.h>
#include <pellar/util.h>

#include "device/bits.hpp"
#include "device/button.hpp"
#include "device/network_interface.hpp"
#include "device/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/time.h>

namespace {

using Clock = std::chrono::steady_clock;

// Checks small helpers that need no simulator or bus: bit counting, clock and sleeps, printed
// notices, fixed button answers and the MAC address lookup. The tests share no state; those
// concerned with printed text capture stdout around the calls and compare or search it afterwards.
TEST(bits, leading_zeros_count_across_byte_boundaries) {
    // The values sit on both sides of byte boundaries. For 65536 the highest set bit is 16, so 31
    // - 16 = 15 zeros lead it; 0 has no set bit and must give the full 32.
    const struct {
        uint32_t value;
        int zeros;
    } cases[] = {{0, 32},   {1, 31},         {2147483648u, 0}, {65536, 15},    {255, 24},
                 {256, 23}, {0x00800000, 8}, {0x00FFFFFF, 8},  {0xFFFFFFFF, 0}};
    for (const auto& c : cases) EXPECT_EQ(Private::Bits::leadingZeros(c.value), c.zeros) << c.value;
}

TEST(time, systime_is_wall_clock_milliseconds) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const int64_t expected = int64_t(now.tv_sec) * 1000 + now.tv_usec / 1000;
    // The two clocks are read one after the other, so the tolerance of 50 ms covers the time that
    // passes between the readings.
    EXPECT_NEAR(double(Private::Time::systime()), double(expected), 50.0);
}

TEST(time, sleeps_last_at_least_as_long_as_asked) {
    auto start = Clock::now();
    Private::Time::microsleep(20000);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    start = Clock::now();
    msleep(15);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(15));
    // A sleep of 0 or less returns at once; 200 of them would take seconds otherwise.
    start = Clock::now();
    for (int i = 0; i < 200; ++i) {
        msleep(0);
        msleep(-5);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

TEST(notices, nyi_and_the_retired_ir_functions_print_their_lines) {
    testing::internal::CaptureStdout();
    nyi("abc");
    ir_read();
    ir_write();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: abc not yet implemented.\n"
              "Ir::read() is no longer supported\n"
              "Ir::write() is no longer supported\n");
}

TEST(device_button, keeps_only_its_default_labels_and_answers_fixed_values) {
    auto* buttons = Private::Button::instance();
    // The setters run first, so the checks below show that their arguments change nothing: the
    // button set to not pressed still answers pressed.
    buttons->setText(Button::Type::B, "changed");
    buttons->setPressed(Button::Type::B, false);
    buttons->setExtraShown(false);
    const char* expected[] = {"A", "B", "C", "X", "Y", "Z"};
    for (int slot = 0; slot < 6; ++slot) EXPECT_STREQ(buttons->label(slot), expected[slot]);
    EXPECT_STREQ(buttons->text(Button::Type::B), "");
    EXPECT_TRUE(buttons->isTextDirty(Button::Type::B));
    EXPECT_TRUE(buttons->isPressed(Button::Type::B));
    EXPECT_TRUE(buttons->isExtraShown());
    EXPECT_EQ(buttons->buttonOffset(Button::Type::Z), 5);
    uint16_t first = 11, second = 22;
    EXPECT_FALSE(buttons->buttonRegs(first, second, Button::Type::A));
    // The start values 11 and 22 differ, so an overwritten or swapped output would show after the
    // false return.
    EXPECT_EQ(first, 11);
    EXPECT_EQ(second, 22);
}

std::string sysfsAddress(const std::string& name) {
    std::ifstream file("/sys/class/net/" + name + "/address");
    std::string address;
    // If the file cannot be opened, the address stays empty and the caller's comparison fails.
    std::getline(file, address);
    return address;
}

TEST(network_interface, mac_address_is_that_of_the_last_interface_named) {
    testing::internal::CaptureStdout();
    // The caller owns the returned array; the unique_ptr frees it with delete[] even when an
    // assertion or the skip leaves the test early.
    std::unique_ptr<char[]> address(Private::NetworkInterface::macAddress("ignored"));
    const std::string printed = testing::internal::GetCapturedStdout();
    if (!address) GTEST_SKIP() << "no non-loopback interface with a hardware address here";
    // Six bytes of two hex digits make 12 characters, and five separators bring them to 17.
    ASSERT_EQ(std::strlen(address.get()), 17u);
    // The interface taken is the last one printed.
    const auto last = printed.rfind("ifr_name: ");
    ASSERT_NE(last, std::string::npos);
    // The label "ifr_name: " is 10 characters long, so the name starts 10 past the match.
    std::string name = printed.substr(last + 10);
    name = name.substr(0, name.find('\n'));
    EXPECT_EQ(address.get(), sysfsAddress(name)) << name;
}

} // namespace
