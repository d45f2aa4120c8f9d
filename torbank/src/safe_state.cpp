#include <torbank/safe_state.hpp>

#include <coprocessor/stop_everything.hpp>
#include <vantel/log.hpp>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace {

constexpr int StopAttempts = 3;
constexpr useconds_t PauseBetweenAttemptsUs = 10000;

// The service manager and the terminal signal the whole group; the watcher must outlive
// torbank to act. SIGKILL of the group ends both, which only happens with the machine's
// or the test's whole teardown.
void ignore_stop_signals() {
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
}

[[noreturn]] void watch(int torbank_gone) {
    ignore_stop_signals();
    (void)prctl(PR_SET_NAME, "torbank-watch");
    char byte;
    while (::read(torbank_gone, &byte, 1) < 0 && errno == EINTR) {}
    const bool stopped = write_safe_state();
    if (stopped) vantel::log::notice("torbank ended; motors off and servos disabled");
    ::_exit(stopped ? 0 : 1);
}

} // namespace

bool write_safe_state() {
    for (int attempt = 0; attempt < StopAttempts; ++attempt) {
        if (Private::stopEverything(*Private::Pellar::instance())) return true;
        ::usleep(PauseBetweenAttemptsUs);
    }
    vantel::log::error("Could not reach the co-processor to turn the motors off and the servos disabled");
    return false;
}

void start_safe_state_watcher() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        vantel::log::warning(std::string("Cannot watch torbank (") + std::strerror(errno)
                             + "); motors keep running if it dies");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[1]);
        watch(pipe_fds[0]);
    }
    ::close(pipe_fds[0]);
    // The write end stays open, unwritten, for torbank's whole life; its close is the news.
    if (child < 0) {
        ::close(pipe_fds[1]);
        vantel::log::warning(std::string("Cannot watch torbank (") + std::strerror(errno)
                             + "); motors keep running if it dies");
    }
}
