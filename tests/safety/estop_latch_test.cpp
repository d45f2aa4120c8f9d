// The latching emergency stop end to end on the simulator: pellar-estop (its button a FIFO),
// vanteld, torbank, a bus client that keeps its command, and the vantel tool.

#include "safety_fixture.hpp"

#include <support/input_event.hpp>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <csignal>

using namespace pellar_test;

namespace {

// Value 1 is key down and 0 is key up, so feeding Press alone leaves the button held.
const std::string Press = input_record(EV_KEY, KEY_POWER, 1);
const std::string Release = input_record(EV_KEY, KEY_POWER, 0);
// Engaged is looked for in the stderr of torbank and pellar-estop, Refusal in that of the vantel
// tool. The searches are case-sensitive, so the two spellings are not interchangeable.
const std::string Engaged = "The emergency stop is engaged";
const std::string Refusal = "the emergency stop is engaged";

struct tool_run {
    std::optional<int> status;
    std::string out, err;
};

class estop_latch : public robot_test {
protected:
    void SetUp() override {
        robot_test::SetUp();
        // Passing false keeps the robot from bringing up torbank itself; start_torbank() does that
        // once the monitor runs. Torbank's --estop-state and the monitor's --state-file name the
        // same file, so both work on one latch.
        robot_options options = on_board(false);
        options.torbank_args = {"--estop-state", dir.file("latch")};
        bus = std::make_unique<robot>(options);
        ASSERT_EQ(mkfifo(dir.file("button").c_str(), 0600), 0);
        // The FIFO must exist before the monitor opens it. On Linux, O_RDWR opens a FIFO without
        // waiting for a peer, and because this end stays open for writing, the monitor sees no end
        // of file between presses.
        button = open(dir.file("button").c_str(), O_RDWR);
        ASSERT_GE(button, 0);
        start_monitor();
        start_torbank();
    }
    void TearDown() override {
        // The processes go first, while the FIFO and the board still exist; the base class then
        // kills guards that are left. GoogleTest runs TearDown even after a failed SetUp, hence
        // the check for a button that was not opened.
        bus.reset();
        monitor.reset();
        if (button >= 0) close(button);
        robot_test::TearDown();
    }
    void start_monitor() {
        child_process::options opts;
        opts.env = {"PELLAR_ESTOP_DEVICE=" + dir.file("button"), device_env()};
        // The pid keeps the program names of concurrent test processes apart. The new child is
        // constructed before the assignment drops an old one, so a test that restarts the monitor
        // resets the pointer first.
        monitor = std::make_unique<child_process>(
            std::vector<std::string>{build_path("estop/pellar-estop"), "--program",
                                     "latch_t" + std::to_string(getpid()), "--state-file", dir.file("latch")},
            opts);
        ASSERT_TRUE(monitor->wait_for_stderr("info: Monitoring", Bound));
    }
    void start_torbank() {
        bus->start_torbank();
        ASSERT_TRUE(bus->torbank().wait_for_stderr("Starting from the safe state", Bound));
    }
    void feed(const std::string& bytes) {
        ASSERT_EQ(write(button, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Runs the tool to its end and collects its result. The output is read only after
    // wait_output_closed(), since an exited process may have text still in the pipe. A missing
    // exit status stays an empty optional, which equals no expected code.
    tool_run vantel(const std::vector<std::string>& args) {
        std::vector<std::string> argv{build_path("tools/vantel")};
        argv.insert(argv.end(), args.begin(), args.end());
        child_process tool(argv);
        tool_run run;
        run.status = tool.wait_exit(Bound);
        wait_output_closed(tool);
        run.out = tool.stdout_text();
        run.err = tool.stderr_text();
        return run;
    }
    // Port 1 keeps this command apart from commander(), which holds port 0.
    tool_run drive_motor_1() {
        return vantel({"pub", "robot/set_motor_state", R"({"port": 1, "power": 40, "direction": 2})", "-n", "3"});
    }
    // A client that commands motor and servo 0 and stays on the bus.
    std::unique_ptr<child_process> commander() {
        auto client =
            std::make_unique<child_process>(std::vector<std::string>{build_path("tests/safety/bus_commander"), "0"});
        // These are EXPECTs because ASSERT needs a void function. "commanded" shows only that the
        // client has published, so the motor check waits until the command has reached the board.
        EXPECT_TRUE(client->wait_for_stdout("commanded\n", Bound)) << client->stderr_text();
        EXPECT_TRUE(eventually([&] { return motor_running(0); }));
        return client;
    }
    // Leaves the button held, so a test has to feed Release before a reset can succeed. On a board
    // that was never driven robot_safe() is true at once, and then only the wait for torbank's
    // message shows that the latch is set.
    void press_and_wait_latched() {
        feed(Press);
        ASSERT_TRUE(eventually([&] { return robot_safe(); }));
        ASSERT_TRUE(bus->torbank().wait_for_stderr(Engaged, Bound)) << bus->torbank().stderr_text();
    }

    std::unique_ptr<robot> bus;
    std::unique_ptr<child_process> monitor;
    int button = -1;
};

TEST_F(estop_latch, a_press_refuses_commands_until_a_reset_and_the_reset_moves_nothing) {
    auto client = commander();
    press_and_wait_latched();

    const tool_run refused = drive_motor_1();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(Refusal), std::string::npos) << refused.err;
    const tool_run servo = vantel({"pub", "robot/set_servo_state", R"({"port": 2, "enabled": true})"});
    EXPECT_EQ(servo.status, 1);
    EXPECT_NE(servo.err.find(Refusal), std::string::npos) << servo.err;
    EXPECT_TRUE(robot_safe());
    const tool_run state = vantel({"estop"});
    EXPECT_EQ(state.status, 0);
    // rfind with position 0 is a prefix test; the time that follows differs from run to run.
    EXPECT_EQ(state.out.rfind("engaged since ", 0), 0u) << state.out << state.err;

    // The button is still down: no reset.
    const tool_run held = vantel({"estop", "reset"});
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("refused: the emergency-stop button is still held"), std::string::npos) << held.err;
    EXPECT_EQ(drive_motor_1().status, 1);

    feed(Release);
    const tool_run reset = vantel({"estop", "reset"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    EXPECT_TRUE(
        bus->torbank().wait_for_stderr("The emergency stop was reset; nothing moves until a new command", Bound))
        << bus->torbank().stderr_text();
    EXPECT_EQ(vantel({"estop"}).out, "not engaged\n");
    // The client that drove before the press is still on the bus; nothing of it comes back.
    std::this_thread::sleep_for(milliseconds(300));
    // Checked before the fresh command, which sets motor 1 going and would make robot_safe()
    // false.
    EXPECT_TRUE(robot_safe());
    const tool_run fresh = drive_motor_1();
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(bus->torbank().stdout_text().find("port 1\n"), std::string::npos);
}

// The latch outlives pellar-estop and torbank: either restarted, the bus still says engaged
// and commands are still refused, a restarted torbank at once.
TEST_F(estop_latch, the_latch_holds_across_restarts_of_the_monitor_and_of_torbank) {
    // Both records go in one write: the latch stays set although the button is up again, so the
    // reset further down needs no further input.
    feed(Press + Release);
    ASSERT_TRUE(bus->torbank().wait_for_stderr(Engaged, Bound)) << bus->torbank().stderr_text();
    monitor.reset();
    ASSERT_NO_FATAL_FAILURE(start_monitor());
    // The new monitor is fed no press, so it can only have taken the engaged state from what the
    // old one left behind.
    EXPECT_TRUE(monitor->wait_for_stderr("The emergency stop is engaged", Bound)) << monitor->stderr_text();
    EXPECT_EQ(vantel({"estop"}).out.rfind("engaged since ", 0), 0u);

    // SIGKILL cannot be caught, so torbank gets no chance to save or announce anything on its way
    // out.
    bus->torbank().send_signal(SIGKILL);
    (void)bus->torbank().wait_exit(Bound);
    ASSERT_NO_FATAL_FAILURE(start_torbank());
    EXPECT_TRUE(bus->torbank().wait_for_stderr(Engaged, Bound)) << bus->torbank().stderr_text();
    const tool_run refused = drive_motor_1();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(Refusal), std::string::npos) << refused.err;

    EXPECT_EQ(vantel({"estop", "reset"}).status, 0);
    EXPECT_TRUE(bus->torbank().wait_for_stderr("The emergency stop was reset", Bound)) << bus->torbank().stderr_text();
    EXPECT_EQ(drive_motor_1().status, 0);
    EXPECT_NE(bus->torbank().stdout_text().find("port 1\n"), std::string::npos);
}

// Something other than a reset saying "not engaged" (here a stray publisher) releases nothing.
TEST_F(estop_latch, only_a_reset_releases_torbank) {
    press_and_wait_latched();
    // With the button up, a held button cannot be the reason why the latch stays.
    feed(Release);
    const tool_run stray = vantel({"pub", "robot/estop", R"({"engaged": false, "since": 0.0})", "-n", "3"});
    // Status 0 shows that the stray message was published, so the refusal below is not just the
    // result of a failed publish.
    EXPECT_EQ(stray.status, 0) << stray.err;
    EXPECT_EQ(drive_motor_1().status, 1);
    EXPECT_EQ(bus->torbank().stderr_text().find("was reset"), std::string::npos);
}

// Without pellar-estop there is no state to print and nobody to reset: the tool says so.
TEST_F(estop_latch, the_tool_fails_with_the_reason_when_pellar_estop_is_not_running) {
    monitor.reset();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"estop", "--timeout", "1.5"},
                                                 std::vector<std::string>{"estop", "reset", "--timeout", "1.5"}}) {
        // The argument count tells the two cases apart in a failure: 3 for the query, 4 for the
        // reset.
        SCOPED_TRACE(args.size());
        const tool_run run = vantel(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("(is pellar-estop running?)"), std::string::npos) << run.err;
    }
    // An unknown subcommand exits with 2, distinct from the 1 of a request that was refused or got
    // no answer.
    EXPECT_EQ(vantel({"estop", "restart"}).status, 2);
}

} // namespace
