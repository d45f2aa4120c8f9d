/*
 * Launches a child process with its standard output on a pipe, reads that output by lines under a
 * deadline, and collects its exit status, with helpers for CPU time and loopback ports. The
 * constructor forks and keeps the pipe's read end; read_line() and wait_for() share one buffer of
 * bytes read but not yet handed out. Once wait() has reaped the child, the flag it sets stops
 * signal() and the destructor from using a pid the kernel may have given to another process.
 */
#include "child.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

child::child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> args = argv;
    // The given variables replace inherited ones of their names: a program reads the first.
    const auto given = [&](const std::string& entry) {
        // The name keeps its '=', so a given "PATH=x" replaces "PATH=..." but leaves
        // "PATH_EXTRA=..." alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    };
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e)
        if (!given(*e)) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> c_args, c_env;
    // These pointers lead into the strings of args and envs, so neither vector may change from
    // here to the execve.
    for (auto& a : args) c_args.push_back(a.data());
    for (auto& e : envs) c_env.push_back(e.data());
    c_args.push_back(nullptr);
    c_env.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of other programs the runner starts; a stray copy of
    // the write end would hold back end of file. The dup2 below makes descriptor 1 without that
    // flag, so it survives the exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    _pid = fork();
    if (_pid < 0) throw std::runtime_error("fork failed");
    if (_pid == 0) {
        // A group of its own, numbered like the pid, lets the destructor kill the child's
        // descendants as well.
        setpgid(0, 0);
        // Covers a runner that dies without running destructors: the kernel then kills the child.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        execve(c_args[0], c_args.data(), c_env.data());
        // Reached when execve fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // While the parent held this end open, read() would never report the end of the child's
    // output.
    close(out[1]);
    _out = out[0];
}

child::~child() {
    if (!_reaped) {
        kill(-_pid, SIGKILL);
        // The group does not exist until the child has run setpgid, so the pid is killed directly
        // too.
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    close(_out);
}

bool child::read_line(std::string* line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The buffer is searched before the clock, so a line already received is returned even
        // with a zero or negative timeout.
        const auto nl = _buffer.find('\n');
        if (nl != std::string::npos) {
            *line = _buffer.substr(0, nl);
            _buffer.erase(0, nl + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {_out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(_out, chunk, sizeof chunk);
        // At end of output, a last line without a newline stays in the buffer and is not returned.
        if (n <= 0) return false;
        _buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool child::wait_for(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string l;
    // Each read gets what is left of the one deadline, so a stream of other lines cannot extend
    // it. Lines that do not match are dropped.
    while (read_line(
        &l, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
        if (l.rfind(prefix, 0) == 0) {
            if (line != nullptr) *line = l;
            return true;
        }
    }
    return false;
}

void child::signal(int sig) {
    if (!_reaped) kill(_pid, sig);
}

int child::wait(std::chrono::milliseconds timeout, std::chrono::microseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (!_reaped) {
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _reaped = true;
            // Death by a signal is reported as shells do: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(poll);
    }
    return 0;
}

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one.
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip; // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    // Both values are in clock ticks: 150 user and 50 system ticks at 100 per second make 2.0 s.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

unsigned short free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
    // Nothing reserves the port after the close.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool wait_for_port(unsigned short port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
        // another try.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace bench
