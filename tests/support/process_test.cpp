/*
 * Runs the process helpers against real shells and a real directory, checking output, exit status,
 * signals, environment and clean-up.
 */
#include "support/process.hpp"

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
    // With exec, sleep takes over the shell's pid, so SIGTERM reaches the process whose status is
    // collected.
    child_process child({"/bin/sh", "-c", "echo \"$PELLAR_X\"; exec sleep 30"}, {{"PELLAR_X=hello"}, "", false});
    EXPECT_TRUE(child.wait_for_stdout("hello", 5s));
    child.send_signal(SIGTERM);
    EXPECT_EQ(child.wait_exit(5s), 128 + SIGTERM);
}

TEST(temp_dir, removed_with_contents) {
    std::string path;
    {
        pellar_test::temp_dir dir;
        path = dir.path();
        std::ofstream(dir.file("a")) << "x";
        EXPECT_TRUE(pellar_test::wait_for_path(dir.file("a"), 1s));
    }
    // A timeout of 0 still looks once.
    EXPECT_FALSE(pellar_test::wait_for_path(path, 0ms));
}

} // namespace
