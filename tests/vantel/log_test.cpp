// The log line format: a level word on a terminal or pipe, a syslog priority for the
// journal; debug lines only when asked for; the same error again held back and counted.

#include "support/process.hpp"

#include <vantel/log.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using pellar_test::build_path;
using pellar_test::child_process;

// The threshold is read on each call, since changing VANTEL_LOG_LEVEL between two calls decides
// whether the second one prints. The first three calls rely on the variable being unset, where
// info passes and debug does not.
TEST(log, lines_carry_a_level_word_and_debug_shows_only_when_asked_for) {
    testing::internal::CaptureStderr();
    vantel::log::info("log test: info line");
    vantel::log::error("log test: error line");
    vantel::log::debug("log test: hidden debug line");
    setenv("VANTEL_LOG_LEVEL", "debug", 1);
    vantel::log::debug("log test: shown debug line");
    setenv("VANTEL_LOG_LEVEL", "error", 1);
    vantel::log::warning("log test: hidden warning");
    // The environment belongs to the whole process, so a threshold left at "error" would silence
    // the info and warning lines that later tests expect.
    unsetenv("VANTEL_LOG_LEVEL");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "info: log test: info line\nerror: log test: error line\ndebug: log test: shown debug line\n");
}

TEST(log, the_same_line_again_is_held_back_and_others_still_pass) {
    testing::internal::CaptureStderr();
    // One line of the five is printed and four are counted. The other failure still passes, so
    // holding back goes by the text and not by the level.
    for (int i = 0; i < 5; ++i) vantel::log::error("log test: the same failure");
    vantel::log::error("log test: another failure");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: log test: the same failure\nerror: log test: another failure\n");
}

TEST(log, repeated_info_lines_are_events_and_all_pass) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) vantel::log::info("log test: a press");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "info: log test: a press\ninfo: log test: a press\ninfo: log test: a press\n");
}

// A count is told once the window has passed, with the next line of any kind.
TEST(log, a_held_back_count_is_told_when_its_window_ends_without_a_repeat) {
    testing::internal::CaptureStderr();
    // The first warning prints and the other three are held back, which gives the 3 in the count
    // below.
    for (int i = 0; i < 4; ++i) vantel::log::warning("log test: a short flood");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: log test: a short flood\n");
    std::this_thread::sleep_for(10100ms);
    testing::internal::CaptureStderr();
    vantel::log::info("log test: later");
    // Searched rather than compared whole, because counts held back by earlier tests in the same
    // process may come out in this capture too.
    const std::string told = testing::internal::GetCapturedStderr();
    const auto count = told.find("warning: log test: a short flood (3 more like it held back)\n");
    EXPECT_NE(count, std::string::npos) << told;
    EXPECT_LT(count, told.find("info: log test: later\n")) << told;
}

TEST(log, held_back_counts_are_told_at_exit) {
    // The statement runs in a child process, so its exit does not end the test program. Of three
    // calls one prints at once and two are told at exit; the parentheses are escaped because the
    // expected text is a regular expression.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 3; ++i) vantel::log::error("log test: failing until exit");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "error: log test: failing until exit\nerror: log test: failing until exit \\(2 more like it held back\\)\n");
}

// The journal reads "<N>" priorities when JOURNAL_STREAM names the program's standard error.
TEST(log, standard_error_that_is_the_journal_gets_syslog_priorities) {
    const std::string program = build_path("vanteld/vanteld") + " --allow-user no-such-user-for-the-log-test";
    // The substitution redirects standard output alone, so descriptor 2 inside stat is still the
    // pipe that vanteld will inherit through exec. Its device and inode numbers therefore match
    // what vanteld finds on its own standard error.
    child_process journal({"/bin/sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec " + program});
    ASSERT_TRUE(journal.wait_exit(10s).has_value());
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test.
    EXPECT_EQ(journal.stderr_text().rfind("<3>vanteld: no such user: no-such-user-for-the-log-test\n", 0), 0u)
        << journal.stderr_text();
    // Another stream's numbers: plain lines.
    child_process other({"/bin/sh", "-c", "JOURNAL_STREAM=1:1 exec " + program});
    ASSERT_TRUE(other.wait_exit(10s).has_value());
    EXPECT_EQ(other.stderr_text().rfind("error: vanteld: no such user: no-such-user-for-the-log-test\n", 0), 0u)
        << other.stderr_text();
}

} // namespace
