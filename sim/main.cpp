// pellar-sim: serves the co-processor simulator on a SEQPACKET socket and takes control
// commands on standard input until SIGINT, SIGTERM or "quit".

#include "sim/control.hpp"
#include "sim/simulator.hpp"
#include "sim/world_file.hpp"
#include "world_bus.hpp"

#include <vantel/log.hpp>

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

namespace {

constexpr std::size_t MaxLine = 4096;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: pellar-sim [--socket PATH] [--world FILE]\n"
                 "Co-processor simulator: answers SPI frames of revisions 2 and 3 on a Unix SEQPACKET\n"
                 "socket at PATH (default $PELLAR_SPI_DEVICE, else ./pellar-sim.sock); any number of\n"
                 "links may connect. Prints \"pellar-sim listening on PATH\" once ready. End of standard\n"
                 "input ends only the commands: it runs until SIGINT, SIGTERM or quit, then removes\n"
                 "the socket file.\n"
                 "--world FILE puts the robot in the 2D world FILE describes (a YAML file, e.g. one of\n"
                 "share/pellar-sim/worlds): its wheels, sensors and IMU follow the robot's motion, and it\n"
                 "publishes sim/pose and sim/world on the bus and takes sim/place and sim/reset.\n\n%s",
                 sim::command_help());
}

std::string default_path() {
    const char* env = std::getenv("PELLAR_SPI_DEVICE");
    return env && *env ? env : "./pellar-sim.sock";
}

// Reads standard input in pieces and answers every complete line; false once "quit" came.
class command_reader {
public:
    explicit command_reader(sim::simulator& target) : _target(target) {}

    // False at end of input (or on a read error): no more commands will come.
    bool read_some(bool& quit) {
        char chunk[1024];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n && !quit; ++i) take(chunk[i], quit);
        return true;
    }

private:
    void take(char c, bool& quit) {
        if (c != '\n') {
            if (_line.size() < MaxLine)
                _line += c;
            else
                _overlong = true;
            return;
        }
        if (_overlong) {
            std::printf("error: line longer than %zu bytes\n", MaxLine);
        } else {
            if (!_line.empty() && _line.back() == '\r') _line.pop_back();
            const sim::command_reply reply = sim::run_command(_target, _line);
            std::printf("%s\n", reply.line.c_str());
            quit = reply.quit;
        }
        _line.clear();
        _overlong = false;
    }

    sim::simulator& _target;
    std::string _line;
    bool _overlong = false;
};

int serve(sim::simulator& simulator, int signals) {
    command_reader reader(simulator);
    bool commands_open = true;
    bool quit = false;
    while (!quit) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, commands_open ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            vantel::log::error(std::string("pellar-sim: poll: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents) break;
        if (commands_open && fds[1].revents) commands_open = reader.read_some(quit);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string path = default_path();
    std::string world_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--socket" && i + 1 < argc) {
            path = argv[++i];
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
    std::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) {
        vantel::log::error(std::string("pellar-sim: signalfd: ") + std::strerror(errno));
        return 1;
    }

    sim::simulator simulator;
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
    std::printf("pellar-sim listening on %s\n", path.c_str());
    std::unique_ptr<sim::world_bus> bus;
    if (simulator.has_world()) bus = std::make_unique<sim::world_bus>(simulator);
    const int status = serve(simulator, signals);
    bus.reset();
    simulator.stop();
    ::close(signals);
    return status;
}
