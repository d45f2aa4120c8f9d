#pragma once
// A process started by the benchmark runner: its standard output is read line by line, and
// it is killed (with its process group) when the object goes.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

class child {
public:
    // `env` entries ("NAME=value") are added to the runner's environment.
    explicit child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~child();
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    pid_t pid() const { return _pid; }
    // The next line of output, or false when none comes within `timeout` or output ended.
    bool read_line(std::string* line, std::chrono::milliseconds timeout);
    // Reads lines until one starts with `prefix`; it goes into `line` when given.
    bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line = nullptr);
    void signal(int sig);
    // Exit status; -1 when it did not end within `timeout`. Looks every `poll`.
    int wait(std::chrono::milliseconds timeout, std::chrono::microseconds poll = std::chrono::milliseconds(2));

private:
    pid_t _pid = -1;
    int _out = -1;
    bool _reaped = false;
    std::string _buffer;
};

// CPU time (user + system) a process has used so far, in seconds.
double cpu_seconds(pid_t pid);
// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short free_port();
// Waits until 127.0.0.1:port accepts connections.
bool wait_for_port(unsigned short port, std::chrono::milliseconds timeout);

} // namespace bench
