// However a robot program ends, its guard leaves every motor off and every servo disabled,
// then goes too; a program that opts out keeps its motors running.

#include "safety_fixture.hpp"

#include <csignal>

using namespace pellar_test;

namespace {

using program_end = robot_test;

// Under AddressSanitizer the crash must still be the kernel's SIGSEGV, not a report and exit 1.
std::string segv_by_default() {
    const char* options = std::getenv("ASAN_OPTIONS");
    // The runtime takes the last setting of an option, so handle_segv=0 goes after whatever the
    // caller set: "verbosity=1" becomes "verbosity=1:handle_segv=0".
    return std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") + "handle_segv=0";
}

TEST_F(program_end, every_way_of_ending_leaves_the_robot_safe_and_no_guard_behind) {
    const struct {
        const char* how;
        int signal; // sent once the program drives; 0: it ends by itself
        // What wait_exit must return: the exit code, or 128 plus the number of the signal that
        // ended the program, so SIGKILL (9) gives 137.
        int status;
    } endings[] = {
        {"return", 0, 0},
        {"exit", 0, 3},
        {"abort", 0, 128 + SIGABRT},
        {"segv", 0, 128 + SIGSEGV},
        {"loop", SIGINT, 128 + SIGINT},
        {"loop", SIGTERM, 128 + SIGTERM},
        {"loop", SIGHUP, 128 + SIGHUP},
        {"loop", SIGQUIT, 128 + SIGQUIT},
        {"loop", SIGKILL, 128 + SIGKILL},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(std::string(ending.how) + " signal " + std::to_string(ending.signal));
        auto robot = program(ending.how, {segv_by_default()});
        ASSERT_TRUE(robot->wait_for_stdout("driving\n", Bound)) << robot->stderr_text();
        // The state is checked while the program still drives, so that a robot found safe later
        // was really stopped. The endings without a signal leave about 100 ms for this after
        // "driving".
        ASSERT_TRUE(all_driven());
        ASSERT_EQ(live_guards().size(), 1u);
        if (ending.signal) robot->send_signal(ending.signal);
        EXPECT_EQ(robot->wait_exit(Bound), ending.status);
        // The guard acts only after its program has ended, so both the safe state and the guard's
        // own exit are polled for.
        EXPECT_TRUE(eventually([&] { return robot_safe(); }));
        EXPECT_TRUE(eventually([] { return live_guards().empty(); }));
    }
}

TEST_F(program_end, the_guard_sleeps_while_its_program_runs_and_spares_the_next_program) {
    auto first = program("loop");
    ASSERT_TRUE(first->wait_for_stdout("driving\n", Bound));
    const std::vector<pid_t> guards = live_guards();
    ASSERT_EQ(guards.size(), 1u);
    process_stat before, after;
    ASSERT_TRUE(read_stat(guards[0], before));
    std::this_thread::sleep_for(milliseconds(1000));
    ASSERT_TRUE(read_stat(guards[0], after));
    EXPECT_EQ(after.state, 'S');
    // CPU time is counted in whole ticks, so one tick of slack covers a brief wake-up; a guard
    // that kept polling busily would use far more in a second.
    EXPECT_LE(after.cpu_ticks, before.cpu_ticks + 1) << "the guard works while its program runs";

    first->send_signal(SIGKILL);
    // Both conditions must hold before the second program starts, or the first guard could still
    // be stopping motors that are no longer its own.
    ASSERT_TRUE(eventually([&] { return robot_safe() && live_guards().empty(); }));
    // Nothing of the first program's guard is left to stop the next program's motors.
    auto second = program("loop", {"PELLAR_KEEP_MOTORS_ON_EXIT=1"});
    ASSERT_TRUE(second->wait_for_stdout("driving\n", Bound));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(all_driven());
}

TEST_F(program_end, a_program_that_opts_out_leaves_its_motors_running) {
    // Two ways to opt out: "keep" calls set_stop_on_exit(0) in the program, while the environment
    // variable does it for a program that returns without that call.
    const struct {
        const char* how;
        std::vector<std::string> env;
    } opt_outs[] = {{"keep", {}}, {"return", {"PELLAR_KEEP_MOTORS_ON_EXIT=1"}}};
    for (const auto& opt_out : opt_outs) {
        SCOPED_TRACE(opt_out.how);
        auto robot = program(opt_out.how, opt_out.env);
        EXPECT_EQ(robot->wait_exit(Bound), 0) << robot->stderr_text();
        EXPECT_TRUE(eventually([] { return live_guards().empty(); }));
        // Checked some time after the guard has gone, so that a late stop command would still
        // show.
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_TRUE(all_driven());
    }
}

TEST_F(program_end, a_guard_that_cannot_be_started_is_reported_and_the_program_runs_on) {
    // Nothing creates this file in the temporary directory, so starting the guard must fail.
    auto robot = program("return", {"PELLAR_GUARD=" + dir.file("absent-guard")});
    EXPECT_EQ(robot->wait_exit(Bound), 0);
    // The exit alone does not mean that all output has been read; the search below needs the
    // complete standard error.
    wait_output_closed(*robot);
    EXPECT_NE(robot->stderr_text().find("pellar: cannot start " + dir.file("absent-guard")), std::string::npos)
        << robot->stderr_text();
}

} // namespace
