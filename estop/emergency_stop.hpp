#pragma once
// What a press does: interrupt the user programs, stop the robot through the co-processor
// link at once, and kill, once its grace period is over, any program that is still alive.

#include "user_programs.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

class emergency_stop {
public:
    using clock = std::chrono::steady_clock;

    // Acts on every process named `program`.
    emergency_stop(std::string program, std::chrono::milliseconds grace)
        : _program(std::move(program)), _grace(grace) {}

    // The robot's safe state over the link, SIGINT to every user program not already waiting
    // out its grace period, and the safe state again once they ended (or 50 ms passed). A
    // press during a grace period signals nobody twice.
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

    std::string _program;
    std::chrono::milliseconds _grace;
    std::vector<waiting> _waiting;
};
