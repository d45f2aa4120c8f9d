#pragma once
// The user programs the emergency stop acts on: every process named "trelby_user_program",
// found by a scan of /proc and held through pidfds, so a signal never reaches a process that
// merely took over the pid of one that ended.

#include <sys/types.h>

#include <string>
#include <vector>

class user_program {
public:
    user_program(pid_t pid, int pidfd) : _pid(pid), _pidfd(pidfd) {}
    ~user_program();
    user_program(user_program&& other) noexcept;
    user_program& operator=(user_program&& other) noexcept;
    user_program(const user_program&) = delete;
    user_program& operator=(const user_program&) = delete;

    pid_t pid() const { return _pid; }
    bool alive() const;
    void signal(int sig) const;
    // True when the program set `sig` to be ignored (as its status in /proc says).
    bool ignores(int sig) const;
    // Waits up to `timeout_ms` for the process to end; true once it has.
    bool wait_end(int timeout_ms) const;

private:
    pid_t _pid;
    int _pidfd;
};

// Every live process whose name is `name`, this one excepted.
std::vector<user_program> find_user_programs(const std::string& name);
