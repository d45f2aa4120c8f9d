// pellar-estop against a FIFO standing in for the input device.

#include <support/process.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pellar_test::child_process;
using pellar_test::milliseconds;

constexpr milliseconds Wait{3000};

// One record as the board writes it: two 32-bit time words, type, code, value.
std::string event_record(int32_t value) {
    unsigned char record[16] = {};
    record[8] = 1; // EV_KEY; the monitor does not look at it
    std::memcpy(record + 12, &value, sizeof value);
    return std::string(reinterpret_cast<char*>(record), sizeof record);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A FIFO device, an optional stand-in killall that logs its arguments, and the monitor.
class monitor_fixture : public ::testing::Test {
protected:
    void start_monitor(bool stand_in_killall) {
        ASSERT_EQ(mkfifo(device().c_str(), 0600), 0);
        // Read-write so that neither side blocks in open and the monitor never sees EOF.
        _writer = open(device().c_str(), O_RDWR);
        ASSERT_GE(_writer, 0);
        std::string path_env = std::string("PATH=") + std::getenv("PATH");
        if (stand_in_killall) {
            write_script(_dir.file("killall"), "echo \"$@\" >> " + killall_log());
            path_env = "PATH=" + _dir.path() + ":" + std::getenv("PATH");
        }
        start_monitor_on(device(), path_env);
    }
    void start_monitor_on(const std::string& path, const std::string& path_env) {
        child_process::options opts;
        opts.env = {"PELLAR_ESTOP_DEVICE=" + path, path_env};
        _monitor = std::make_unique<child_process>(
            std::vector<std::string>{pellar_test::build_path("estop/pellar-estop")}, opts);
    }
    void feed(const std::string& bytes) {
        ASSERT_EQ(write(_writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The monitor is back at its next read once it printed one more "Checking" line.
    void wait_for_checks(size_t count) {
        ASSERT_TRUE(_monitor->wait_for_stdout_count("Checking" + device(), count, Wait))
            << _monitor->stdout_text();
    }
    void TearDown() override {
        _monitor.reset();
        if (_writer >= 0) close(_writer);
    }
    std::string device() const { return _dir.file("event"); }
    std::string killall_log() const { return _dir.file("killall.log"); }

    pellar_test::temp_dir _dir;
    int _writer = -1;
    std::unique_ptr<child_process> _monitor;
};

TEST_F(monitor_fixture, press_prints_the_stop_lines_and_runs_killall_with_sigint) {
    start_monitor(true);
    wait_for_checks(1);
    feed(event_record(1));
    wait_for_checks(2);
    const std::string expected = "Pellar E-Stop\nMonitoring " + device() + "\nChecking" + device() +
                                 "\nEvent value = 1\nStopping user trelby programs\n\nChecking" +
                                 device() + "\n";
    EXPECT_EQ(_monitor->stdout_text(), expected);
    EXPECT_EQ(read_file(killall_log()), "-s 2 trelby_user_program\n");
}

TEST_F(monitor_fixture, press_interrupts_a_running_trelby_user_program) {
    const std::string program = _dir.file("trelby_user_program");
    std::filesystem::copy_file("/bin/sleep", program);
    child_process user({program, "30"});
    start_monitor(false);
    wait_for_checks(1);
    feed(event_record(1));
    EXPECT_EQ(user.wait_exit(Wait), 128 + SIGINT);
}

// Only the first record of a read counts, even when a later one of that read is a press.
TEST_F(monitor_fixture, release_first_in_a_read_stops_nothing) {
    start_monitor(true);
    wait_for_checks(1);
    feed(event_record(0) + event_record(1));
    wait_for_checks(2);
    const std::string out = _monitor->stdout_text();
    EXPECT_NE(out.find("Event value = 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Event value = 1"), std::string::npos) << out;
    EXPECT_EQ(out.find("Stopping"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(killall_log()));
}

TEST_F(monitor_fixture, short_read_is_a_read_error_and_stops_nothing) {
    start_monitor(true);
    wait_for_checks(1);
    feed(event_record(1).substr(0, 8));
    ASSERT_TRUE(_monitor->wait_for_stderr("Error reading from device\n", Wait));
    wait_for_checks(2);
    EXPECT_EQ(_monitor->stdout_text().find("Event value"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(killall_log()));
}

TEST_F(monitor_fixture, missing_device_is_reported_and_every_read_fails) {
    const std::string missing = _dir.file("absent");
    start_monitor_on(missing, std::string("PATH=") + std::getenv("PATH"));
    ASSERT_TRUE(_monitor->wait_for_stdout_count("Checking" + missing + "\n", 2, Wait));
    ASSERT_TRUE(_monitor->wait_for_stderr("Error reading from device\nError reading from device\n", Wait));
    const std::string head = "Pellar E-Stop\nCould not open " + missing + "\nMonitoring " + missing +
                             "\nChecking" + missing + "\n";
    EXPECT_EQ(_monitor->stdout_text().substr(0, head.size()), head);
}

} // namespace
