#pragma once
// Real processes (robot programs, their guards, pellar-estop, vanteld, torbank) against an
// in-process co-processor simulator. The test process is their subreaper, so a guard that
// detached from its program is still seen, and reaped, here.

#include <sim/simulator.hpp>
#include <support/process.hpp>
#include <support/robot.hpp>
#include <support/wait.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pellar_test {

constexpr milliseconds Bound = WaitBound;

// Returns once the process and whatever inherited its output have closed that output, so
// that stdout_text() and stderr_text() hold everything it wrote.
inline void wait_output_closed(child_process& process) {
    (void)process.wait_for_stdout(std::string(1, '\0'), Bound); // no text holds a NUL
}

struct process_stat {
    char state = '?';
    pid_t parent = 0;
    unsigned long cpu_ticks = 0; // user + system
};

inline bool read_stat(pid_t pid, process_stat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return false;
    std::istringstream fields(text.substr(name_end + 2));
    std::string skip;
    fields >> out.state >> out.parent;
    for (int field = 5; field < 14; ++field) fields >> skip;
    unsigned long user = 0, system = 0;
    fields >> user >> system;
    out.cpu_ticks = user + system;
    return true;
}

inline std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Guards that detached to this process and still run; ended ones are reaped on the way.
inline std::vector<pid_t> live_guards() {
    std::vector<pid_t> live;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        process_stat stat;
        if (pid <= 0 || comm_of(pid) != "pellar-guard" || !read_stat(pid, stat) || stat.parent != getpid()) continue;
        if (stat.state == 'Z')
            (void)waitpid(pid, nullptr, 0);
        else
            live.push_back(pid);
    }
    if (proc) closedir(proc);
    return live;
}

class robot_test : public testing::Test {
protected:
    static void SetUpTestSuite() { (void)prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void SetUp() override { board.start(dir.file("spi.sock")); }
    void TearDown() override {
        for (pid_t guard : live_guards()) kill(guard, SIGKILL);
        (void)eventually([] { return live_guards().empty(); });
    }

    std::string device_env() const { return "PELLAR_SPI_DEVICE=" + board.socket_path(); }
    // The robot's bus side on this board: vanteld, and torbank unless told otherwise.
    robot_options on_board(bool torbank = true) const {
        robot_options options;
        options.simulator = false;
        options.device = board.socket_path();
        options.torbank = torbank;
        return options;
    }

    // A robot program (tests/safety/safety_program) ending the way `how` names.
    std::unique_ptr<child_process> program(const std::string& how, std::vector<std::string> env = {},
                                           const std::string& binary = build_path("tests/safety/safety_program")) {
        child_process::options opts;
        opts.env = std::move(env);
        opts.env.push_back(device_env());
        return std::make_unique<child_process>(std::vector<std::string>{binary, how}, opts);
    }

    bool motor_running(unsigned port) { return board.motor(port).speed() != 0.0; }
    bool all_driven() {
        for (unsigned port = 0; port < 4; ++port)
            if (board.motor(port).pwm == 0 || !board.servo(port).enabled) return false;
        return true;
    }
    // Every motor off (mode 0, direction off, PWM 0) and every servo disabled.
    bool robot_safe() {
        for (unsigned port = 0; port < 4; ++port) {
            const sim::motor_state m = board.motor(port);
            if (m.mode != 0 || m.direction != 0 || m.pwm != 0 || board.servo(port).enabled) return false;
        }
        return true;
    }

    temp_dir dir;
    sim::simulator board;
};

} // namespace pellar_test
