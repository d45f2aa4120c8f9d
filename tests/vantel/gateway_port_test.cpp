/*
 * Checks that the gateway's port is read strictly from text, and that the VANTEL_PORT variable
 * overrides the default. A bad value must give a failure, not a fall back to the default.
 */
#include <vantel/gateway_port.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(gateway_port, reads_decimal_port_numbers_and_refuses_everything_else) {
    struct case_t {
        const char* text;
        int port; // 0: refused
    };
    // Leading zeros are accepted, while signs, spaces, hex and exponents are not, and neither is a
    // number above 65535.
    const case_t cases[] = {{"1", 1},     {"8374", 8374}, {"65535", 65535}, {"00080", 80}, {"0", 0},
                            {"65536", 0}, {"", 0},        {"-1", 0},        {"+80", 0},    {"80 ", 0},
                            {"0x50", 0},  {"8e3", 0},     {"123456", 0},    {"port", 0}};
    for (const case_t& c : cases) {
        const vantel::result<uint16_t> r = vantel::parse_gateway_port(c.text);
        if (c.port == 0) {
            EXPECT_TRUE(r.failure()) << "'" << c.text << "'";
            EXPECT_EQ(r.message(),
                      std::string("VANTEL_PORT must be a port number from 1 to 65535, not '") + c.text + "'");
        } else {
            // Zero can stand for a failure here because it is never a valid port.
            EXPECT_EQ(r.or_else(0), c.port) << "'" << c.text << "'";
        }
    }
}

TEST(gateway_port, is_the_default_without_the_setting_and_the_setting_with_it) {
    const char* saved = std::getenv("VANTEL_PORT");
    // Copied at once, since the setenv and unsetenv calls below may invalidate the pointer from
    // getenv.
    const std::string kept = saved ? saved : "";
    unsetenv("VANTEL_PORT");
    EXPECT_EQ(vantel::gateway_port().or_else(0), vantel::default_gateway_port);
    setenv("VANTEL_PORT", "9100", 1);
    EXPECT_EQ(vantel::gateway_port().or_else(0), 9100);
    setenv("VANTEL_PORT", "nine", 1);
    EXPECT_TRUE(vantel::gateway_port().failure());
    if (saved)
        setenv("VANTEL_PORT", kept.c_str(), 1);
    else
        unsetenv("VANTEL_PORT");
}

} // namespace
