// scripts/run.sh brings the robot up, says where its logs are, and takes down all it started
// when it gets SIGTERM.

#include "support/process.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using pellar_test::build_path;
using pellar_test::child_process;
using pellar_test::source_path;
using namespace std::chrono_literals;

// Processes of process group `group` (the script runs in a group of its own).
std::vector<std::string> group_members(pid_t group) {
    // A null opendir() ends the loop at once, so an unreadable /proc gives the same empty list as
    // a group with no processes left.
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text;
        // Entries that are no process, or one that exited since readdir(), give no line and are
        // skipped. The last ')' is sought because a command name may itself hold spaces or
        // parentheses: "42 (a) b) S 1 40" still yields state S, ppid 1, pgrp 40.
        if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
        // After "pid (comm)": state, ppid, pgrp.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string state;
        long ppid = 0, pgrp = 0;
        fields >> state >> ppid >> pgrp;
        if (pgrp == group) found.push_back(text.substr(0, text.rfind(')') + 1));
    }
    if (proc) closedir(proc);
    return found;
}

// Binds loopback with the zeroed sin_port, so the kernel picks an unused port, which getsockname()
// reads back in network byte order. Closing the socket releases the port for the script to use.
uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    ::close(fd);
    return ntohs(at.sin_port);
}

TEST(run_script, shows_progress_and_logs_and_leaves_no_process_after_sigterm) {
    child_process run(
        {"/bin/bash", source_path("scripts/run.sh")},
        {{"PELLAR_BUILD_DIR=" + build_path("."), "PELLAR_BRIDGE_LISTEN=127.0.0.1:" + std::to_string(free_port()),
          "VANTEL_BRIDGE_TOKEN=run-test"},
         "",
         false});
    ASSERT_TRUE(run.wait_for_stdout("Try in another shell", 300s)) << run.stdout_text() << run.stderr_text();
    EXPECT_NE(run.stdout_text().find("Building (full output in "), std::string::npos) << run.stdout_text();
    EXPECT_NE(run.stdout_text().find("Logs: " + build_path(".") + "/run-logs/"), std::string::npos);
    ASSERT_TRUE(run.wait_for_stdout("[torbank] ", 20s) || run.wait_for_stdout("battery", 20s)) << run.stdout_text();
    const pid_t group = run.pid();
    // The script leads its group, so its pid is the group id. This also gives the last check its
    // meaning: with a wrong id the final list would be empty whatever still ran.
    ASSERT_GE(group_members(group).size(), 5u) << "the daemons should be running";

    run.send_signal(SIGTERM);
    ASSERT_TRUE(run.wait_exit(30s).has_value());
    // The script's exit does not prove its children gone, since orphans keep their process group.
    // The group is rescanned every 50 ms until it is empty or 10 s have passed.
    std::vector<std::string> left = group_members(group);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !left.empty() && std::chrono::steady_clock::now() < deadline; left = group_members(group))
        std::this_thread::sleep_for(50ms);
    std::string names;
    for (const auto& p : left) names += p + "\n";
    EXPECT_TRUE(left.empty()) << "still running:\n" << names;
}

} // namespace
