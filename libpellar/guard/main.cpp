// pellar-guard: started by libpellar before a program first drives a motor or servo. It
// waits, asleep in poll, until that program has ended in any way (even SIGKILL), then puts
// the robot in its safe state through its own link and exits.
//
// Started with: fd 3 = a pidfd of the program, stdin = the read end of the program's
// control pipe. A byte "k" on the pipe means the program lets its motors run on: the guard
// exits without touching them.

#include <coprocessor/stop_everything.hpp>
#include <vantel/log.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int ControlFd = 0;
constexpr int ProgramFd = 3;
constexpr char KeepRunning = 'k';
constexpr int StopAttempts = 3;
constexpr useconds_t PauseBetweenAttemptsUs = 10000;

// The program's terminal, session and service manager signal the guard along with the
// program; the guard must outlive the program to act.
void ignore_stop_signals() {
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
}

// Descriptors the program left inheritable (sockets, files) must not live on in the guard.
void close_inherited() {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, ProgramFd + 1, ~0u, 0) == 0) return;
#endif
    for (int fd = ProgramFd + 1; fd < 1024; ++fd) ::close(fd);
}

// Leaves the process that started the guard at once, so the program never waits on it
// (a program reaping all its children must not block on the guard).
void detach() {
    const pid_t child = ::fork();
    if (child < 0) {
        vantel::log::error(std::string("pellar-guard: fork: ") + std::strerror(errno));
        std::exit(1);
    }
    if (child > 0) ::_exit(0);
}

// Returns when the program has ended: true to stop the robot, false when it let its motors run on.
bool wait_for_program_end() {
    pollfd fds[2] = {{ProgramFd, POLLIN, 0}, {ControlFd, POLLIN, 0}};
    nfds_t watched = 2;
    for (;;) {
        if (::poll(fds, watched, -1) < 0) continue; // EINTR
        if (fds[0].revents) return true;
        if (!fds[1].revents) continue;
        char byte = 0;
        const ssize_t got = ::read(ControlFd, &byte, 1);
        if (got == 1 && byte == KeepRunning) return false;
        // The pipe closes when the program ends or runs another image; the pidfd decides.
        if (got <= 0) watched = 1;
    }
}

} // namespace

int main() {
    ignore_stop_signals();
    close_inherited();
    detach();
    if (!wait_for_program_end()) return 0;
    for (int attempt = 0; attempt < StopAttempts; ++attempt) {
        if (Private::stopEverything(*Private::Pellar::instance())) return 0;
        ::usleep(PauseBetweenAttemptsUs);
    }
    vantel::log::error("pellar-guard: could not turn the motors off and the servos disabled");
    return 1;
}
