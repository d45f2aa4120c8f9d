#include "user_programs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <utility>

namespace {

// The kernel keeps the first 15 bytes of a program's name as its comm.
constexpr size_t CommLength = 15;

// Plain reads: the scan opens a file of every process on the machine, on the way from the
// button to the signal.
std::string read_all(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The comm alone cannot tell a long name from another with the same first 15 bytes, so the
// program's own argv[0] or executable must carry the whole name.
bool named(const std::string& proc, const std::string& name) {
    std::string comm = read_all(proc + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name.substr(0, CommLength)) return false;
    if (name.size() <= CommLength) return true;
    const std::string cmdline = read_all(proc + "/cmdline");
    if (base_name(cmdline.substr(0, cmdline.find('\0'))) == name) return true;
    char exe[PATH_MAX];
    const ssize_t length = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    return length > 0 && base_name(std::string(exe, static_cast<size_t>(length))) == name;
}

bool all_digits(const char* text) {
    for (; *text; ++text)
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    return true;
}

} // namespace

user_program::~user_program() {
    if (_pidfd >= 0) ::close(_pidfd);
}

user_program::user_program(user_program&& other) noexcept : _pid(other._pid), _pidfd(std::exchange(other._pidfd, -1)) {}

user_program& user_program::operator=(user_program&& other) noexcept {
    std::swap(_pid, other._pid);
    std::swap(_pidfd, other._pidfd);
    return *this;
}

bool user_program::alive() const { return !wait_end(0); }

void user_program::signal(int sig) const { (void)::syscall(SYS_pidfd_send_signal, _pidfd, sig, nullptr, 0); }

bool user_program::ignores(int sig) const {
    const std::string status = read_all("/proc/" + std::to_string(_pid) + "/status");
    const size_t at = status.find("\nSigIgn:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 8, nullptr, 16);
    return (mask >> (sig - 1)) & 1u;
}

bool user_program::wait_end(int timeout_ms) const {
    pollfd watch{_pidfd, POLLIN, 0};
    return ::poll(&watch, 1, timeout_ms) > 0;
}

std::vector<user_program> find_user_programs(const std::string& name) {
    std::vector<user_program> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        if (!all_digits(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
        if (pid == self) continue;
        // Held first and checked after reading the name, so the name read is this process's.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;
        user_program program(pid, pidfd);
        if (named(std::string("/proc/") + entry->d_name, name) && program.alive()) found.push_back(std::move(program));
    }
    ::closedir(proc);
    return found;
}
