// The log line format: a level word on a terminal or pipe, a syslog priority for the
// journal; debug lines only when asked for; the same line again held back.

#include "support/process.hpp"

#include <vantel/log.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;
using pellar_test::build_path;
using pellar_test::child_process;

TEST(log, lines_carry_a_level_word_and_debug_shows_only_when_asked_for) {
    testing::internal::CaptureStderr();
    vantel::log::info("log test: info line");
    vantel::log::error("log test: error line");
    vantel::log::debug("log test: hidden debug line");
    setenv("VANTEL_LOG_LEVEL", "debug", 1);
    vantel::log::debug("log test: shown debug line");
    setenv("VANTEL_LOG_LEVEL", "error", 1);
    vantel::log::warning("log test: hidden warning");
    unsetenv("VANTEL_LOG_LEVEL");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "info: log test: info line\nerror: log test: error line\ndebug: log test: shown debug line\n");
}

TEST(log, the_same_line_again_is_held_back_and_others_still_pass) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) vantel::log::error("log test: the same failure");
    vantel::log::error("log test: another failure");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: log test: the same failure\nerror: log test: another failure\n");
}

// The journal reads "<N>" priorities when JOURNAL_STREAM names the program's standard error.
TEST(log, standard_error_that_is_the_journal_gets_syslog_priorities) {
    const std::string program = build_path("vanteld/vanteld") + " --allow-user no-such-user-for-the-log-test";
    child_process journal({"/bin/sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec " + program});
    ASSERT_TRUE(journal.wait_exit(10s).has_value());
    EXPECT_EQ(journal.stderr_text().rfind("<3>vanteld: no such user: no-such-user-for-the-log-test\n", 0), 0u)
        << journal.stderr_text();
    // Another stream's numbers: plain lines.
    child_process other({"/bin/sh", "-c", "JOURNAL_STREAM=1:1 exec " + program});
    ASSERT_TRUE(other.wait_exit(10s).has_value());
    EXPECT_EQ(other.stderr_text().rfind("error: vanteld: no such user: no-such-user-for-the-log-test\n", 0), 0u)
        << other.stderr_text();
}

} // namespace
