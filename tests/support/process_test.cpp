/*
 * Checks the process helpers against short shell scripts whose output, exit status and timing are
 * known. Generous timeouts only bound a failure, as the waits return once their text or exit is
 * there; a timeout of 0 asks about the present state.
 */
#include "support/process.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

using pellar_test::child_process;
using namespace std::chrono_literals;

TEST(child_process, captures_both_streams_and_exit_status) {
    child_process child({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(child.wait_for_stdout("out\n", 5s));
    EXPECT_TRUE(child.wait_for_stderr("err\n", 5s));
    EXPECT_EQ(child.wait_exit(5s), 3);
}

TEST(child_process, signal_and_environment) {
    // exec puts sleep in the shell's place, so the signal reaches sleep itself and its death is
    // the status seen.
    child_process child({"/bin/sh", "-c", "echo \"$PELLAR_X\"; exec sleep 30"}, {{"PELLAR_X=hello"}, "", false});
    EXPECT_TRUE(child.wait_for_stdout("hello", 5s));
    child.send_signal(SIGTERM);
    EXPECT_EQ(child.wait_exit(5s), 128 + SIGTERM);
}

// Lines are taken once each, a partial line waits for its newline, and the end of output
// ends the reading.
TEST(child_process, reads_lines_one_by_one_and_by_prefix) {
    child_process child({"/bin/sh", "-c", "echo one; echo two; echo ready 7; printf part; sleep 0.2; echo ial"});
    std::string line;
    ASSERT_TRUE(child.read_line(line, 5s));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(child.wait_for_line("ready", 5s, &line));
    EXPECT_EQ(line, "ready 7");
    ASSERT_TRUE(child.read_line(line, 5s));
    EXPECT_EQ(line, "partial");
    EXPECT_FALSE(child.read_line(line, 5s));
    // The text still holds "one", but read_line has already handed that line out.
    EXPECT_FALSE(child.wait_for_line("one", 0ms));
}

TEST(child_process, passed_standard_error_is_not_captured) {
    child_process::options opts;
    opts.pass_stderr = true;
    child_process child({"/bin/sh", "-c", "echo err >&2; echo out"}, opts);
    EXPECT_EQ(child.wait_exit(5s), 0);
    // wait_exit has let the reader finish, so the text can be compared whole.
    EXPECT_EQ(child.stdout_text(), "out\n");
    EXPECT_EQ(child.stderr_text(), "");
}

TEST(child_process, cpu_seconds_grow_while_it_computes) {
    child_process busy({"/bin/sh", "-c", "while :; do :; done"});
    EXPECT_TRUE(pellar_test::eventually([&] { return pellar_test::cpu_seconds(busy.pid()) >= 0.05; }));
    // No /proc entry has this pid, and a file that cannot be read counts as 0.
    EXPECT_EQ(pellar_test::cpu_seconds(-1), 0);
}

TEST(temp_dir, removed_with_contents) {
    std::string path;
    {
        pellar_test::temp_dir dir;
        path = dir.path();
        std::ofstream(dir.file("a")) << "x";
        EXPECT_TRUE(pellar_test::wait_for_path(dir.file("a"), 1s));
    }
    EXPECT_FALSE(pellar_test::wait_for_path(path, 0ms));
}

} // namespace
