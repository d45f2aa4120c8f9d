// A program whose co-processor link does not open ends at its first device call with
// status 69 and a message naming the path and PELLAR_SPI_DEVICE, whatever that call is.

#include <support/process.hpp>
#include <support/wait.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace pellar_test;

namespace {

constexpr int NoDeviceStatus = 69;

struct first_call {
    const char* program; // of programs/
    const char* what;    // its first device call
};

const first_call Programs[] = {
    {"analog_test", "a sensor read in a loop"},
    {"servo_test", "a servo command, which would start the guard"},
    {"motor_mtp_test", "a motor command, after output of its own"},
    {"dig_in_test", "a digital direction write"},
    {"imu_test", "an inertial read in a loop"},
};

void expect_ends_without(const std::string& path, const std::string& device_setting) {
    for (const first_call& c : Programs) {
        SCOPED_TRACE(std::string(c.program) + ": " + c.what);
        child_process::options opts;
        opts.env = {"PELLAR_SPI_DEVICE=" + device_setting, "PELLAR_MSLEEP_SCALE=0.01"};
        child_process program({build_path(std::string("programs/") + c.program)}, opts);
        ASSERT_EQ(program.wait_exit(milliseconds(10000)), NoDeviceStatus) << program.stderr_text();
        const std::string err = program.stderr_text();
        EXPECT_NE(err.find("pellar: no co-processor at " + path + ";"), std::string::npos) << err;
        EXPECT_NE(err.find("PELLAR_SPI_DEVICE"), std::string::npos) << err;
        EXPECT_EQ(err.find("pellar-guard"), std::string::npos) << "no guard for a link that never opened: " << err;
    }
}

TEST(programs_without_a_device, end_at_once_naming_the_default_path) {
    struct stat st;
    if (::stat("/dev/spidev2.0", &st) == 0) GTEST_SKIP() << "this machine has the board's device";
    expect_ends_without("/dev/spidev2.0", "");
}

TEST(programs_without_a_device, end_at_once_naming_a_socket_nobody_listens_on) {
    temp_dir dir;
    expect_ends_without(dir.file("spi.sock"), dir.file("spi.sock"));
}

} // namespace
