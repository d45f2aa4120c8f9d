#pragma once
// What a press does: stop the robot through the co-processor link at once, freeze the user
// programs (SIGSTOP) so that none can drive again, stop the robot again, engage the latch,
// then let each program end: SIGINT with SIGCONT, under a continuous stop, and SIGKILL once
// its grace period is over. A program that ignores SIGINT stays frozen until the kill, and
// one still running shortly after its SIGINT is frozen again.

#include "user_programs.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class emergency_stop {
public:
    using clock = std::chrono::steady_clock;

    // Acts on every process named `program`; `engaged` runs once the robot is stopped and the
    // programs are frozen, before any of them runs again.
    emergency_stop(std::string program, std::chrono::milliseconds grace, std::function<void()> engaged)
        : _program(std::move(program)), _grace(grace), _engaged(std::move(engaged)) {}

    // A press during a grace period signals nobody twice.
    void press();
    // Kills the programs whose grace period is over and stops the robot again after them.
    void run_due();
    // When run_due() next has work; empty when nothing waits.
    bool next_due(clock::time_point& when) const;

private:
    struct waiting {
        user_program program;
        clock::time_point deadline;
    };

    bool waiting_for(pid_t pid) const;
    void let_end(std::vector<user_program>& frozen);

    std::string _program;
    std::chrono::milliseconds _grace;
    std::function<void()> _engaged;
    std::vector<waiting> _waiting;
};
