#pragma once
// Test helpers that run built programs as child processes and clean up after them.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellar_test {

using std::chrono::milliseconds;

// Absolute path of a file in the build tree (e.g. "vanteld/vanteld").
std::string build_path(const std::string& relative);
// Absolute path of a file in the source tree.
std::string source_path(const std::string& relative);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// One child process with captured standard output and error. The child runs in its own
// process group; the destructor kills that group (SIGKILL) and reaps the child, so a
// failing test never leaves processes behind. The child also dies with the test process.
class child_process {
public:
    struct options {
        std::vector<std::string> env; // "NAME=value" entries added to (or replacing) ours
        std::string cwd;              // working directory; empty keeps ours
        bool pipe_stdin = false;      // false: stdin is /dev/null
        bool pass_stderr = false;     // true: standard error is ours, not captured
    };

    explicit child_process(const std::vector<std::string>& argv);
    child_process(const std::vector<std::string>& argv, const options& opts);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return _pid; }
    // True until the child has been reaped by wait_exit().
    bool running();

    // Wait until the captured stream contains `text` (true) or the timeout passes (false).
    bool wait_for_stdout(const std::string& text, milliseconds timeout);
    bool wait_for_stderr(const std::string& text, milliseconds timeout);
    // Wait until the captured stream holds at least `count` occurrences of `text`.
    bool wait_for_stdout_count(const std::string& text, size_t count, milliseconds timeout);
    bool wait_for_stderr_count(const std::string& text, size_t count, milliseconds timeout);
    std::string stdout_text() const;
    std::string stderr_text() const;
    std::vector<std::string> stdout_lines() const;
    // The next whole line of standard output not yet read this way (without its newline);
    // false when none comes within `timeout` or output ended.
    bool read_line(std::string& line, milliseconds timeout);
    // Reads lines as read_line() does until one starts with `prefix`; it goes into `line`.
    bool wait_for_line(const std::string& prefix, milliseconds timeout, std::string* line = nullptr);

    // Signal the child itself (not its group).
    void send_signal(int sig);
    // Exit status, or 128 + signal number when it died of a signal; empty on timeout. Looks
    // every `poll`: a short one for those who time the exit.
    std::optional<int> wait_exit(milliseconds timeout, std::chrono::microseconds poll = std::chrono::milliseconds(5));

    bool write_stdin(const std::string& text);
    void close_stdin();

private:
    void read_loop(int out_fd, int err_fd);
    bool wait_until(const std::string& text, size_t count, bool err, milliseconds timeout);

    pid_t _pid = -1;
    int _stdin_fd = -1;
    bool _reaped = false;
    int _status = 0;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::string _out;
    std::string _err;
    size_t _lines_read = 0; // offset in _out up to which read_line() has taken lines
    bool _streams_closed = false;
    std::thread _reader;
};

// Options of a child that writes its errors straight to our standard error, where they show
// as it writes them, and has `env` added to our environment: what the benchmark's children use.
child_process::options passing_stderr(std::vector<std::string> env = {});

// The gateway port the test run uses: VANTEL_PORT (set by CTest for the gateway tests), else 8374.
uint16_t gateway_port();
// A TCP port on 127.0.0.1 that nothing listened on a moment ago, from the ephemeral range.
uint16_t free_port();
// Wait until something accepts TCP connections on 127.0.0.1:port.
bool wait_for_tcp_port(uint16_t port, milliseconds timeout);
// Wait until `path` exists.
bool wait_for_path(const std::string& path, milliseconds timeout);
// CPU time (user + system) a process has used so far, in seconds; 0 if unreadable.
double cpu_seconds(pid_t pid);
// Number of open descriptors of a process (entries of /proc/<pid>/fd), -1 if unreadable.
int open_descriptor_count(pid_t pid);

} // namespace pellar_test
