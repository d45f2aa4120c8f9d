// pellar-sim: serves the co-processor simulator on a SEQPACKET socket and takes control
// commands on standard input until SIGINT, SIGTERM or "quit".

#include "command_lines.hpp"
#include "control_socket.hpp"
#include "sim/control.hpp"
#include "sim/simulator.hpp"
#include "sim/world_file.hpp"
#include "world_bus.hpp"

#include <vantel/log.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: pellar-sim [--socket PATH] [--world FILE] [--control PATH]\n"
                 "Co-processor simulator: answers SPI frames of revisions 2 and 3 on a Unix SEQPACKET\n"
                 "socket at PATH (default $PELLAR_SPI_DEVICE, else ./pellar-sim.sock); any number of\n"
                 "links may connect. Prints \"pellar-sim listening on PATH\" once ready. End of standard\n"
                 "input ends only the commands: it runs until SIGINT, SIGTERM or quit, then removes\n"
                 "the socket file.\n"
                 "--world FILE puts the robot in the 2D world FILE describes (a YAML file, e.g. one of\n"
                 "share/pellar-sim/worlds): its wheels, sensors and IMU follow the robot's motion, and it\n"
                 "publishes sim/pose and sim/world on the bus and takes sim/place and sim/reset.\n"
                 "--control PATH also takes the commands below on a Unix stream socket at PATH, one reply\n"
                 "line per command line, from any number of clients (scripts/sim-control.sh is one).\n\n%s",
                 sim::command_help());
}

// An empty PELLAR_SPI_DEVICE counts as unset, so it cannot turn into an empty socket path.
std::string default_path() {
    const char* env = std::getenv("PELLAR_SPI_DEVICE");
    return env && *env ? env : "./pellar-sim.sock";
}

// Reads standard input in pieces and answers every complete line on standard output.
class stdin_commands {
public:
    // Each reply ends in a newline and main makes stdout line buffered, so a program reading
    // through a pipe gets the answer at once instead of when a buffer fills.
    explicit stdin_commands(sim::simulator& target)
        : _lines(target, [](const std::string& line) { std::printf("%s\n", line.c_str()); }) {}

    // False at end of input (or on a read error): no more commands will come.
    bool read_some(bool& quit) {
        char chunk[1024];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        // An interrupted read is not the end of input: returning true keeps the commands open and
        // the next poll tries again.
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        quit = _lines.take(chunk, static_cast<std::size_t>(n));
        return true;
    }

private:
    sim::command_lines _lines;
};

// Handles standard input and the control sockets in turn on the calling thread, until quit or a
// signal (returns 0) or until poll fails (returns 1). `control` is null when no --control was
// given.
int serve(sim::simulator& simulator, int signals, sim::control_socket* control) {
    stdin_commands reader(simulator);
    bool commands_open = true;
    bool quit = false;
    while (!quit) {
        // The slots are fixed: 0 is the signalfd, 1 standard input, 2 onward the control sockets.
        // poll skips a negative descriptor, so -1 keeps slot 1 in place after end of input; an
        // input left there at its end would make poll return at once each time and the loop spin.
        std::vector<pollfd> fds = {{signals, POLLIN, 0}, {commands_open ? STDIN_FILENO : -1, POLLIN, 0}};
        std::vector<pollfd> controls;
        if (control) controls = control->poll_set();
        fds.insert(fds.end(), controls.begin(), controls.end());
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            vantel::log::error(std::string("pellar-sim: poll: ") + std::strerror(errno));
            return 1;
        }
        // Tested first, so a signal wins over commands that arrived in the same round. The
        // signalfd is not read, because the loop ends here.
        if (fds[0].revents) break;
        if (commands_open && fds[1].revents) commands_open = reader.read_some(quit);
        if (!quit && control) {
            // poll wrote its results into the copies in fds, so they go back in the same order
            // into the vector that handle gets. fds holds exactly two entries more than controls,
            // so the ranges match.
            std::copy(fds.begin() + 2, fds.end(), controls.begin());
            quit = control->handle(controls);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string path = default_path();
    std::string world_file;
    std::string control_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        // An option given last, without its value, fails this test and falls through to the
        // unexpected-argument message and exit status 2.
        if (arg == "--socket" && i + 1 < argc) {
            path = argv[++i];
            continue;
        }
        if (arg == "--control" && i + 1 < argc) {
            control_path = argv[++i];
            continue;
        }
        if (arg == "--world" && i + 1 < argc) {
            world_file = argv[++i];
            continue;
        }
        std::fprintf(stderr, "pellar-sim: unexpected argument '%s'\n", arg.c_str());
        usage(stderr);
        return 2;
    }

    // Blocked before the server thread exists, so only the signalfd sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a peer that has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) {
        vantel::log::error(std::string("pellar-sim: signalfd: ") + std::strerror(errno));
        return 1;
    }

    sim::simulator simulator;
    // The world goes in before the server starts, so no link gets a reply from a board without it.
    if (!world_file.empty()) {
        try {
            simulator.load_world(sim::load_world_file(world_file));
        } catch (const sim::world_file_error& e) {
            std::fprintf(stderr, "pellar-sim: %s\n", e.what());
            return 2;
        }
    }
    try {
        simulator.start(path);
    } catch (const std::exception& e) {
        vantel::log::error(std::string("pellar-sim: ") + e.what());
        return 1;
    }
    std::unique_ptr<sim::control_socket> control;
    if (!control_path.empty()) {
        try {
            control = std::make_unique<sim::control_socket>(simulator, control_path);
        } catch (const std::exception& e) {
            vantel::log::error(std::string("pellar-sim: ") + e.what());
            simulator.stop();
            return 1;
        }
    }
    // Comes after both start and the control socket's constructor have succeeded, so a script that
    // waits for this line does not see it on a failed launch.
    std::printf("pellar-sim listening on %s\n", path.c_str());
    if (control) std::printf("pellar-sim takes commands on %s\n", control_path.c_str());
    std::unique_ptr<sim::world_bus> bus;
    if (simulator.has_world()) bus = std::make_unique<sim::world_bus>(simulator);
    const int status = serve(simulator, signals, control.get());
    // Both were built on the simulator, so they go before its server stops.
    control.reset();
    bus.reset();
    simulator.stop();
    ::close(signals);
    return status;
}
