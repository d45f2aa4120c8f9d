// pellar-estop against a FIFO standing in for the input device and the simulator standing in
// for the co-processor, with real user programs to stop.

#include "safety_fixture.hpp"
#include "support/bus_wait.hpp"
#include "support/input_event.hpp"

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>

using namespace pellar_test;

namespace {

const std::string Press = input_record(EV_KEY, KEY_POWER, 1);
const std::string Release = input_record(EV_KEY, KEY_POWER, 0);
const std::string Sync = input_record(EV_SYN, SYN_REPORT, 0);
const std::string ScanCode = input_record(EV_MSC, MSC_SCAN, 458792);
const std::string LinkStopLine = "notice: Motors off and servos disabled through the co-processor link\n";

// The monitor's lines without the bus thread's node id, which comes whenever it joined.
std::string without_node_id(const std::string& text) {
    std::string kept;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, 15, "debug: NODE ID:") != 0) kept += text.substr(at, end - at + 1);
    }
    return kept;
}

class monitor : public robot_test {
protected:
    void SetUp() override {
        robot_test::SetUp();
        _bus = std::make_unique<robot>(on_board(false));
    }
    void start_monitor(std::vector<std::string> args = {}) {
        ASSERT_EQ(mkfifo(device().c_str(), 0600), 0);
        // Read-write so that neither side blocks in open and the monitor never sees EOF.
        _writer = open(device().c_str(), O_RDWR);
        ASSERT_GE(_writer, 0);
        start_monitor_on(device(), std::move(args));
    }
    void start_monitor_on(const std::string& path, std::vector<std::string> args = {}) {
        child_process::options opts;
        opts.env = {"PELLAR_ESTOP_DEVICE=" + path, device_env(), "VANTEL_LOG_LEVEL=debug"};
        args.insert(args.begin(),
                    {build_path("estop/pellar-estop"), "--program", program_name(), "--state-file", dir.file("latch")});
        _monitor = std::make_unique<child_process>(args, opts);
    }
    void feed(const std::string& bytes) {
        ASSERT_EQ(write(_writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The monitor is back at its next read once it logged one more "Checking" line.
    void wait_for_checks(size_t count) {
        ASSERT_TRUE(_monitor->wait_for_stderr_count("debug: Checking" + device() + "\n", count, Bound))
            << _monitor->stderr_text();
    }
    // Monitors of tests running side by side (of this run or another build tree's) must not
    // stop each other's programs, so each test names its user programs after itself.
    static std::string program_name() { return "estop_t" + std::to_string(getpid()); }
    // A robot program under the name the monitor stops, without a guard of its own, so that
    // what stops its motors is the monitor.
    std::unique_ptr<child_process> user_program(const std::string& how) {
        const std::string named = dir.file(program_name());
        if (!std::filesystem::exists(named))
            std::filesystem::copy_file(build_path("tests/safety/safety_program"), named);
        auto robot = program(how, {"PELLAR_KEEP_MOTORS_ON_EXIT=1"}, named);
        EXPECT_TRUE(robot->wait_for_stdout("driving\n", Bound)) << robot->stderr_text();
        return robot;
    }
    void TearDown() override {
        _monitor.reset();
        _bus.reset();
        if (_writer >= 0) close(_writer);
        robot_test::TearDown();
    }
    std::string device() const { return dir.file("event"); }

    int _writer = -1;
    std::unique_ptr<robot> _bus; // the gateway only
    std::unique_ptr<child_process> _monitor;
};

TEST_F(monitor, press_interrupts_the_user_program_and_stops_the_robot_through_the_link) {
    auto robot = user_program("loop");
    start_monitor();
    wait_for_checks(1);
    feed(Press + Sync);
    EXPECT_EQ(robot->wait_exit(Bound), 128 + SIGINT);
    wait_for_checks(2);
    EXPECT_EQ(without_node_id(_monitor->stderr_text()),
              "info: Pellar E-Stop\ninfo: Monitoring " + device() + "\ndebug: Checking" + device()
                  + "\ninfo: Event value = 1\nnotice: Stopping user trelby programs\n" + LinkStopLine
                  + "debug: Checking" + device() + "\n");
    EXPECT_EQ(_monitor->stdout_text(), "");
    EXPECT_TRUE(eventually([&] { return robot_safe(); }));
}

TEST_F(monitor, press_with_no_program_running_still_stops_the_robot) {
    auto robot = user_program("keep");
    ASSERT_EQ(robot->wait_exit(Bound), 0);
    ASSERT_TRUE(all_driven());
    start_monitor();
    wait_for_checks(1);
    feed(Press);
    EXPECT_TRUE(eventually([&] { return robot_safe(); }));
    EXPECT_TRUE(_monitor->wait_for_stderr(LinkStopLine, Bound));
}

// Repeated presses within the grace period signal the program once; it ignores SIGINT and
// drives on, so it is killed when the period is over and the robot is stopped after it.
TEST_F(monitor, a_program_that_ignores_sigint_is_killed_after_the_grace_period) {
    auto robot = user_program("ignore-sigint");
    start_monitor({"--grace-ms", "400"});
    wait_for_checks(1);
    for (int press = 0; press < 3; ++press) {
        feed(Press);
        wait_for_checks(2 + press);
    }
    EXPECT_EQ(robot->wait_exit(Bound), 128 + SIGKILL);
    wait_output_closed(*robot);
    EXPECT_EQ(robot->stdout_text(), "driving\nSIGINT\n");
    ASSERT_TRUE(_monitor->wait_for_stderr_count(LinkStopLine, 4, Bound)) << _monitor->stderr_text();
    EXPECT_NE(_monitor->stderr_text().find("warning: Sent SIGKILL to " + program_name() + " "
                                           + std::to_string(robot->pid()) + ": still running 400 ms after SIGINT\n"),
              std::string::npos)
        << _monitor->stderr_text();
    EXPECT_TRUE(eventually([&] { return robot_safe(); }));
}

// Any key press of a read counts; the value shown is the press's, else the first record's.
TEST_F(monitor, a_key_press_anywhere_in_a_read_stops_and_nothing_else_does) {
    const struct {
        const char* name;
        std::string bytes;
        int32_t shown;
        bool stops;
    } reads[] = {
        {"scan code before the press", ScanCode + Press + Sync, 1, true},
        {"release before the press", Release + Sync + Press + Sync, 1, true},
        {"release only", Release + Sync, 0, false},
        {"value 1 that is no key", input_record(EV_REL, REL_X, 1) + input_record(EV_SYN, SYN_REPORT, 1), 1, false},
        {"scan code only", ScanCode + Sync, 458792, false},
    };
    start_monitor();
    wait_for_checks(1);
    size_t stops = 0;
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        feed(read.bytes);
        ASSERT_TRUE(_monitor->wait_for_stderr("info: Event value = " + std::to_string(read.shown) + "\n", Bound));
        stops += read.stops;
        wait_for_checks(2 + (&read - reads));
        const std::string out = _monitor->stderr_text();
        size_t seen = 0;
        for (size_t at = out.find("Stopping"); at != std::string::npos; at = out.find("Stopping", at + 1)) ++seen;
        EXPECT_EQ(seen, stops) << out;
    }
}

// A record split across reads is joined with its rest, and every whole record of a read is
// looked at, also after the rest of an earlier one.
TEST_F(monitor, records_split_across_reads_are_joined_and_none_is_lost) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"press in two halves", {Press.substr(0, 8), Press.substr(8) + Sync}},
        {"rest of a scan code, then a press, in one read", {ScanCode.substr(0, 10), ScanCode.substr(10) + Press}},
        {"one byte at a time", {}},
    };
    start_monitor();
    wait_for_checks(1);
    size_t presses = 0;
    for (const auto& [name, reads] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> pieces = reads;
        if (pieces.empty())
            for (char byte : Release + Press) pieces.push_back(std::string(1, byte));
        for (const std::string& piece : pieces) {
            feed(piece);
            std::this_thread::sleep_for(milliseconds(1));
        }
        ++presses;
        EXPECT_TRUE(_monitor->wait_for_stderr_count("notice: Stopping user trelby programs\n", presses, Bound))
            << _monitor->stderr_text();
        feed(Release);
    }
    EXPECT_EQ(_monitor->stderr_text().find("Error reading"), std::string::npos) << _monitor->stderr_text();
}

// A program that ignores SIGINT is frozen by the press and stays frozen until it is killed:
// it never drives again, and the robot stays at rest throughout.
TEST_F(monitor, a_program_that_ignores_sigint_never_drives_after_the_press) {
    auto robot = user_program("ignore-sigint-silently");
    start_monitor({"--grace-ms", "300"});
    wait_for_checks(1);
    feed(Press);
    ASSERT_TRUE(eventually([&] { return robot_safe(); }));
    size_t driven = 0;
    std::optional<int> status;
    for (const auto deadline = std::chrono::steady_clock::now() + Bound;
         !(status = robot->wait_exit(milliseconds(1))) && std::chrono::steady_clock::now() < deadline;)
        driven += !robot_safe();
    EXPECT_EQ(status, 128 + SIGKILL);
    EXPECT_EQ(driven, 0u);
    EXPECT_TRUE(robot_safe());
    EXPECT_NE(_monitor->stderr_text().find("warning: Sent SIGKILL to"), std::string::npos) << _monitor->stderr_text();
}

TEST_F(monitor, missing_device_exits_1_for_its_service_to_restart_it) {
    const std::string missing = dir.file("absent");
    start_monitor_on(missing);
    EXPECT_EQ(_monitor->wait_exit(Bound), 1);
    wait_output_closed(*_monitor);
    EXPECT_EQ(_monitor->stderr_text(), "info: Pellar E-Stop\nerror: Could not open " + missing + "\n");
}

TEST_F(monitor, bad_options_are_usage_errors_and_help_names_the_default_program) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--grace-ms", "-1"}, "--grace-ms takes a number of milliseconds"},
        {{"--grace-ms", "soon"}, "--grace-ms takes a number of milliseconds"},
        {{"--grace-ms", "99999999"}, "--grace-ms takes a number of milliseconds"},
        {{"--program", "a/b"}, "--program takes a program name"},
        {{"--grace-ms"}, "unknown argument --grace-ms"},
    };
    for (const auto& [args, message] : bad) {
        SCOPED_TRACE(args[0]);
        start_monitor_on(device(), args);
        EXPECT_EQ(_monitor->wait_exit(Bound), 2);
        wait_output_closed(*_monitor);
        EXPECT_NE(_monitor->stderr_text().find(message), std::string::npos) << _monitor->stderr_text();
    }
    child_process help({build_path("estop/pellar-estop"), "--help"});
    EXPECT_EQ(help.wait_exit(Bound), 0);
    wait_output_closed(help);
    EXPECT_NE(help.stdout_text().find("(default trelby_user_program)"), std::string::npos);
}

} // namespace
