#include "device/stop_guard.hpp"

#include "device/link.hpp"

#include <vantel/log.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace Private {

namespace {

constexpr char KeepRunning = 'k';

enum class State { Unarmed, Armed, Off };

std::mutex guardMutex;
State state = State::Unarmed;     // under guardMutex
bool envOverridden = false;       // under guardMutex: set_stop_on_exit(1) beats the variable
std::atomic<bool> settled{false}; // true once the state is Armed or Off
int controlPipe = -1;             // write end to the running guard, -1 without one

bool keepRequested() {
    const char* keep = std::getenv("PELLAR_KEEP_MOTORS_ON_EXIT");
    return keep && std::strcmp(keep, "1") == 0;
}

std::string guardPath() {
    const char* path = std::getenv("PELLAR_GUARD");
    if (path && *path) return path;
    // dladdr names the file that holds armStopGuard itself: for /usr/lib/libpellar.so the result
    // is /usr/lib/pellar/pellar-guard.
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&armStopGuard), &self) == 0 || !self.dli_fname) return {};
    std::string dir = self.dli_fname;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/pellar/pellar-guard";
}

int pidfdOfSelf() { return static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)); }

// Starts the guard with fd 3 = our pidfd and stdin = the control pipe; returns the pipe's
// write end, or -1 with a message.
int spawnGuard() {
    const std::string path = guardPath();
    const int pidfd = pidfdOfSelf();
    int pipeFds[2];
    // When the pidfd fails the pipe is never made, so only a valid pidfd needs closing below.
    if (pidfd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        vantel::log::warning(std::string("pellar: cannot watch this program (") + std::strerror(errno)
                             + "); motors keep running if it dies");
        if (pidfd >= 0) ::close(pidfd);
        return -1;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // dup2 clears close-on-exec on the copy, so descriptor 0 survives the exec while the original
    // pipe ends do not.
    posix_spawn_file_actions_adddup2(&files, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, pidfd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    // A spawned process inherits the blocked and ignored signals of its starter; the guard begins
    // with nothing blocked and default actions instead.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>("pellar-guard"), nullptr};
    pid_t child = -1;
    // posix_spawn returns its error number, so spawned is reported below rather than errno.
    const int spawned = path.empty() ? ENOENT : ::posix_spawn(&child, path.c_str(), &files, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    ::close(pipeFds[0]);
    ::close(pidfd);
    if (spawned != 0) {
        vantel::log::warning("pellar: cannot start " + (path.empty() ? std::string("pellar-guard") : path) + " ("
                             + std::strerror(spawned) + "); motors keep running if this program dies");
        ::close(pipeFds[1]);
        return -1;
    }
    // The guard detaches at once; reap the process we started so it is not our child.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    return pipeFds[1];
}

// A forked child is a program of its own: it needs its own guard.
void forgetGuardInChild() {
    // An inherited copy would keep the pipe's write end open in the child after the parent has
    // closed its own.
    if (controlPipe >= 0) ::close(controlPipe);
    controlPipe = -1;
    // Off is kept, so a child of a program that lets its motors run on does the same.
    if (state == State::Armed) state = State::Unarmed;
    settled = state != State::Unarmed;
}

// armStopGuard() can get here again after set_stop_on_exit() or in a forked child, and a second
// registration would run the handler twice.
void registerForkHandler() {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, forgetGuardInChild); });
}

} // namespace

void armStopGuard() {
    if (settled.load(std::memory_order_acquire)) return;
    link(); // a program without a device ends before it starts a guard for it
    std::lock_guard<std::mutex> hold(guardMutex);
    if (state != State::Unarmed) return;
    registerForkHandler();
    if (!envOverridden && keepRequested()) {
        state = State::Off;
    } else {
        controlPipe = spawnGuard();
        state = State::Armed;
    }
    settled.store(true, std::memory_order_release);
}

void setStopOnExit(bool on) {
    std::lock_guard<std::mutex> hold(guardMutex);
    if (on) {
        envOverridden = true;
        // An Armed guard is left alone. From Off, the next armStopGuard() starts one, even with
        // PELLAR_KEEP_MOTORS_ON_EXIT=1.
        if (state == State::Off) state = State::Unarmed;
    } else {
        if (controlPipe >= 0) {
            (void)!::write(controlPipe, &KeepRunning, 1);
            ::close(controlPipe);
            controlPipe = -1;
        }
        state = State::Off;
    }
    settled.store(state != State::Unarmed, std::memory_order_release);
}

} // namespace Private
