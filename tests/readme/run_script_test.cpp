// scripts/run.sh brings the robot up, says where its logs are, and takes down all it started
// when it gets SIGTERM.

#include "support/process.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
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

TEST(run_script, shows_progress_logs_and_state_takes_sim_commands_and_leaves_no_process_after_sigterm) {
    const std::string listen = "127.0.0.1:" + std::to_string(free_port()), dashboard = "http://" + listen + "/";
    child_process run(
        {"/bin/bash", source_path("scripts/run.sh")},
        {{"PELLAR_BUILD_DIR=" + build_path("."), "PELLAR_BRIDGE_LISTEN=" + listen, "VANTEL_BRIDGE_TOKEN=run-test"},
         "",
         false});
    ASSERT_TRUE(run.wait_for_stdout("Try in another shell", 300s)) << run.stdout_text() << run.stderr_text();
    EXPECT_NE(run.stdout_text().find("Building (full output in "), std::string::npos) << run.stdout_text();
    EXPECT_NE(run.stdout_text().find("Logs: " + build_path(".") + "/run-logs/"), std::string::npos);
    ASSERT_TRUE(run.wait_for_stdout("[torbank] ", 20s) || run.wait_for_stdout("battery", 20s)) << run.stdout_text();
    const pid_t group = run.pid();
    ASSERT_GE(group_members(group).size(), 5u) << "the daemons should be running";

    // One build: its progress never starts again from a low figure (parallel jobs may print a
    // few points out of order, a restart drops to the bottom).
    int last_percent = -1;
    for (const std::string& line : run.stdout_lines()) {
        if (line.rfind("Running: ", 0) == 0) break;
        if (line.size() < 6 || line[0] != '[' || line[4] != '%') continue;
        const int percent = std::stoi(line.substr(1, 3));
        EXPECT_GE(percent, last_percent - 10) << line;
        last_percent = std::max(percent, last_percent);
    }

    // The simulator's commands, from another shell, while its standard input is /dev/null.
    EXPECT_NE(run.stdout_text().find(source_path("scripts/sim-control.sh") + " get motor 0"), std::string::npos);
    child_process sim_control({"/bin/bash", source_path("scripts/sim-control.sh"), "set", "battery", "700"},
                              {{"PELLAR_BUILD_DIR=" + build_path(".")}, "", false});
    ASSERT_EQ(sim_control.wait_exit(20s), 0) << sim_control.stderr_text();
    EXPECT_EQ(sim_control.stdout_text(), "ok\n");

    // Into a pipe the summary is one line each time, and carries the dashboard's address.
    ASSERT_TRUE(run.wait_for_stdout("[state] dashboard " + dashboard + " | seq ", 20s)) << run.stdout_text();
    for (const std::string& line : run.stdout_lines())
        if (line.rfind("[state] ", 0) == 0) {
            EXPECT_NE(line.find(" | m0 mode "), std::string::npos) << line;
        }

    run.send_signal(SIGTERM);
    ASSERT_TRUE(run.wait_exit(30s).has_value());
    std::vector<std::string> left = group_members(group);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !left.empty() && std::chrono::steady_clock::now() < deadline; left = group_members(group))
        std::this_thread::sleep_for(50ms);
    std::string names;
    for (const auto& p : left) names += p + "\n";
    EXPECT_TRUE(left.empty()) << "still running:\n" << names;
}

// On a terminal (a pty of script(1)) the summary keeps the last lines of the screen, below a
// scrolling region for everything else, and gives them back when its input ends.
TEST(run_script, the_state_summary_stays_at_the_bottom_of_a_terminal) {
    const std::string command =
        "stty rows 30 cols 100; node " + source_path("scripts/show_state.js") + " http://127.0.0.1:1/";
    child_process summary({"/usr/bin/script", "-qfec", command, "/dev/null"}, {{}, "", true});
    summary.write_stdin(
        R"({"seq": 5, "battery_state": {"capacity": 7.4}, "analog_states": {"value": {"0": 1, "1": 2}},)"
        R"( "digital_states": {"value": {"0": true}}, "imu_state": {"accel_state": {"x": 0, "y": 0, "z": 1000}},)"
        R"( "motor_states": {"motor_state": {"0": {"mode": 0, "direction": 2, "power": 50, "position": 10,)"
        R"( "done": true}}}, "servo_states": {"position": {"0": 1500}, "enabled": {"0": false}},)"
        R"( "firmware_version": 1})"
        "\n");
    ASSERT_TRUE(summary.wait_for_stdout("\x1b[30;1H\x1b[2K[state] s0 off 1500 firmware 1", 20s))
        << summary.stdout_text();
    const std::string shown = summary.stdout_text();
    EXPECT_NE(shown.find("\x1b[1;26r"), std::string::npos) << "the daemons' output scrolls above the summary";
    EXPECT_NE(shown.find("\x1b[27;1H\x1b[2K[state] Dashboard: http://127.0.0.1:1/"), std::string::npos) << shown;
    summary.close_stdin();
    EXPECT_TRUE(summary.wait_for_stdout("\x1b[r", 20s)) << "the whole screen scrolls again";
    summary.wait_exit(20s);
}

// Without a network (the registry a closed loopback port, npm's cache empty) the set-up
// goes on with the bridge's packages already there, and says plainly when there are none.
TEST(setup_script, goes_on_without_a_network_with_the_packages_already_there) {
    pellar_test::temp_dir dir;
    const std::string bridge = dir.file("bridge");
    child_process copy({"/bin/cp", "-r", source_path("bridge"), bridge});
    ASSERT_EQ(copy.wait_exit(60s), 0);
    std::ofstream(bridge + "/node_modules/.lock-sha256") << "an older lock file\n";
    const std::vector<std::string> offline = {"PELLAR_BRIDGE_DIR=" + bridge, "npm_config_registry=http://127.0.0.1:9/",
                                              "npm_config_cache=" + dir.file("npm-cache")};
    const auto setup = [&] {
        return std::make_unique<child_process>(std::vector<std::string>{"/bin/bash", source_path("scripts/setup.sh")},
                                               child_process::options{offline, "", false});
    };

    auto kept = setup();
    ASSERT_EQ(kept->wait_exit(120s), 0) << kept->stdout_text() << kept->stderr_text();
    EXPECT_NE(
        kept->stdout_text().find("Installing the bridge's npm packages (npm install, from npm's cache first; at most"),
        std::string::npos)
        << kept->stdout_text();
    child_process loads({"/usr/bin/env", "node", "-e", "require('" + bridge + "/node_modules/ws')"});
    EXPECT_EQ(loads.wait_exit(20s), 0) << "the packages are still there";

    child_process remove({"/bin/rm", "-rf", bridge + "/node_modules"});
    ASSERT_EQ(remove.wait_exit(60s), 0);
    auto none = setup();
    EXPECT_EQ(none->wait_exit(120s), 1);
    EXPECT_NE(none->stderr_text().find("The bridge's npm packages are missing and npm could not fetch them"),
              std::string::npos)
        << none->stderr_text();
}

} // namespace
