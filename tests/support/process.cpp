/*
 * Runs programs as children of a test and captures what they print, with small helpers for
 * temporary directories, ports, paths and /proc. The constructor forks and execs with pipes on the
 * child's streams; a reader thread then drains them into _out and _err under _mutex and signals
 * _changed. The waiting methods sleep on that signal until their text is there or _streams_closed
 * says that no more will come. The exit status is collected once, by running or wait_exit, and
 * _reaped marks that the pid must not be used for the child again.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace pellar_test {

namespace {

using clock = std::chrono::steady_clock;

// Starts from the test's own environment and lets each extra entry, in the form NAME=value,
// replace the one of that name. The compared name includes the '=', so PATH= does not remove
// PATHS=. If a name comes twice in extra, the last one wins.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto& entry : extra) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
        env.push_back(entry);
    }
    return env;
}

// The result points into the given strings, which must outlive it unchanged. execve needs the
// closing null to find the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t occurrences(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++count;
    return count;
}

} // namespace

std::string build_path(const std::string& relative) { return std::string(PELLAR_BUILD_DIR) + "/" + relative; }

std::string source_path(const std::string& relative) { return std::string(PELLAR_SOURCE_DIR) + "/" + relative; }

temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/pellar-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = templ;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

child_process::child_process(const std::vector<std::string>& argv) : child_process(argv, options{}) {}

child_process::child_process(const std::vector<std::string>& argv, const options& opts) {
    // Everything that allocates is built before the fork, because the child may not allocate
    // between fork and exec.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(opts.env);
    std::vector<char*> c_args = c_strings(args);
    std::vector<char*> c_env = c_strings(env);
    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of other children, which would otherwise hold them
    // open and delay the end of output. The copies made by dup2 below do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0
        || (opts.pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid < 0) throw std::runtime_error("fork failed");
    if (_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the prctl call, no death signal would ever arrive; the changed
        // parent pid shows that case.
        if (getppid() != parent) _exit(127);
        // Without a stdin pipe the child reads end of file at once and cannot wait on the test's
        // terminal.
        int in_fd = opts.pipe_stdin ? in_pipe[0] : open("/dev/null", O_RDONLY);
        dup2(in_fd, 0);
        dup2(out_pipe[1], 1);
        if (!opts.pass_stderr) dup2(err_pipe[1], 2);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
        // execve does not search PATH, so the first argument must be a path to the program.
        execve(c_args[0], c_args.data(), c_env.data());
        const char msg[] = "exec failed\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    // Done on both sides of the fork, so the group exists whichever process runs first; the
    // destructor kills by group.
    setpgid(_pid, _pid);
    // While the parent holds a write end, the reader would never see the end of that stream.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (opts.pipe_stdin) {
        close(in_pipe[0]);
        _stdin_fd = in_pipe[1];
    }
    _reader = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { read_loop(out, err); });
}

child_process::~child_process() {
    if (!_reaped) {
        kill(-_pid, SIGKILL);
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    } else {
        kill(-_pid, SIGKILL); // anything the child left running in its group
    }
    close_stdin();
    // The join must come after the kills, since read_loop ends only when neither pipe has a writer
    // left.
    if (_reader.joinable()) _reader.join();
}

void child_process::read_loop(int out_fd, int err_fd) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, so a stream marked closed with -1 stays quiet while
            // the other one is still read.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            std::lock_guard<std::mutex> lock(_mutex);
            (i == 0 ? _out : _err).append(buffer, static_cast<size_t>(n));
            _changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _streams_closed = true;
    _changed.notify_all();
}

bool child_process::running() {
    if (_reaped) return false;
    // Zero means the child has not changed state. Otherwise its status is now in _status, where
    // wait_exit finds it later.
    if (waitpid(_pid, &_status, WNOHANG) == 0) return true;
    _reaped = true;
    return false;
}

// Counts matches in all the output so far, also what came before the call. The closing of the
// streams ends the wait too, so the count is checked once more: three matches when four were asked
// for return false, without waiting out the timeout.
bool child_process::wait_until(const std::string& text, size_t count, bool err, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
        return occurrences(err ? _err : _out, text) >= count || _streams_closed;
    }) && occurrences(err ? _err : _out, text) >= count;
}

bool child_process::wait_for_stdout(const std::string& text, milliseconds timeout) {
    return wait_until(text, 1, false, timeout);
}

bool child_process::wait_for_stderr(const std::string& text, milliseconds timeout) {
    return wait_until(text, 1, true, timeout);
}

bool child_process::wait_for_stdout_count(const std::string& text, size_t count, milliseconds timeout) {
    return wait_until(text, count, false, timeout);
}

bool child_process::wait_for_stderr_count(const std::string& text, size_t count, milliseconds timeout) {
    return wait_until(text, count, true, timeout);
}

std::string child_process::stdout_text() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _out;
}

std::string child_process::stderr_text() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _err;
}

// _lines_read is the offset just after the last line handed out. With "one\ntwo\n" the first call
// returns "one" and moves it from 0 to 4. On failure neither it nor the caller's line changes, so
// a partial line can still be read once its newline comes.
bool child_process::read_line(std::string& line, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    const auto whole_line = [this] { return _out.find('\n', _lines_read) != std::string::npos; };
    if (!_changed.wait_for(lock, timeout, [&] { return whole_line() || _streams_closed; }) || !whole_line())
        return false;
    const size_t end = _out.find('\n', _lines_read);
    line = _out.substr(_lines_read, end - _lines_read);
    _lines_read = end + 1;
    return true;
}

bool child_process::wait_for_line(const std::string& prefix, milliseconds timeout, std::string* line) {
    const auto deadline = clock::now() + timeout;
    std::string next;
    // One deadline covers all the lines. Once it has passed, the remaining time is zero or less,
    // but lines already buffered are still taken. Lines that do not match are consumed.
    while (read_line(next, std::chrono::duration_cast<milliseconds>(deadline - clock::now())))
        if (next.rfind(prefix, 0) == 0) {
            if (line != nullptr) *line = next;
            return true;
        }
    return false;
}

std::vector<std::string> child_process::stdout_lines() const {
    std::istringstream in(stdout_text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void child_process::send_signal(int sig) {
    if (!_reaped) kill(_pid, sig);
}

// Checks at least once, even with a timeout of 0, and returns nullopt while the child still runs.
// Death by a signal is reported as a shell does it, 128 plus the signal number. A later call
// returns the same result.
std::optional<int> child_process::wait_exit(milliseconds timeout, std::chrono::microseconds poll) {
    const auto deadline = clock::now() + timeout;
    while (!_reaped) {
        const pid_t r = waitpid(_pid, &_status, WNOHANG);
        if (r == _pid || r < 0) {
            _reaped = true;
            break;
        }
        if (clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(poll);
    }
    // What the child wrote before it ended is in the pipes; let the reader take all of it
    // (a descendant still holding the pipes open delays this by at most 5 s).
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(5), [this] { return _streams_closed; });
    }
    if (WIFEXITED(_status)) return WEXITSTATUS(_status);
    if (WIFSIGNALED(_status)) return 128 + WTERMSIG(_status);
    return -1;
}

bool child_process::write_stdin(const std::string& text) {
    if (_stdin_fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may accept only part of the text, so the loop goes on from what was taken.
        const ssize_t n = ::write(_stdin_fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void child_process::close_stdin() {
    if (_stdin_fd >= 0) close(_stdin_fd);
    _stdin_fd = -1;
}

child_process::options passing_stderr(std::vector<std::string> env) {
    child_process::options opts;
    opts.env = std::move(env);
    opts.pass_stderr = true;
    return opts;
}

uint16_t gateway_port() {
    const char* text = std::getenv("VANTEL_PORT");
    return text != nullptr ? static_cast<uint16_t>(std::strtoul(text, nullptr, 10)) : 8374;
}

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port in addr is zero, which makes the kernel choose a free one; getsockname tells which.
    // It is not reserved after the close.
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
    if (fd >= 0) close(fd);
    if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(addr.sin_port);
}

bool wait_for_tcp_port(uint16_t port, milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    while (true) { // tries at least once, also with a timeout of 0
        // Each try takes a new socket, since one whose connect failed cannot be relied on for
        // another.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        if (clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

bool wait_for_path(const std::string& path, milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')'); // the name may hold spaces and parentheses
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(text.substr(name_end + 2));
    std::string skip;
    // The text starts at field 3, the state, so eleven fields are skipped to reach user and system
    // time, 14 and 15. Both are in clock ticks: 3 and 2 at 100 ticks a second give 0.05 s.
    for (int field = 3; field < 14; ++field) fields >> skip; // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int open_descriptor_count(pid_t pid) {
    std::error_code ec;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return ec ? -1 : count;
}

} // namespace pellar_test
