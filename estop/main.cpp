// pellar-estop: watches the emergency-stop button's input device. A press interrupts the
// running user programs, stops the robot through the co-processor link and kills, after a
// grace period, any user program that is still running.

#include "emergency_stop.hpp"
#include "input_events.hpp"

#include <vantel/log.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using clock = emergency_stop::clock;
using std::chrono::milliseconds;

// Rounded down to whole records: 42 of 24 bytes, or 64 of 16 bytes.
constexpr size_t ReadBufferRecords = 1024 / EventRecordSize;
// Limits how often the device is read. Due kills still happen during the pause, since wait() runs
// them.
constexpr milliseconds PausePerRead{100};
constexpr milliseconds DefaultGrace{500};

const char* const DefaultProgram = "trelby_user_program";
const char* const Usage = "usage: pellar-estop [--grace-ms MS] [--program NAME]\n"
                          "  --grace-ms MS   time a user program has to end after SIGINT before it is\n"
                          "                  killed (default 500)\n"
                          "  --program NAME  name of the user programs a press stops\n"
                          "                  (default trelby_user_program)\n";

// The environment override lets tests feed records through a pipe of their own.
std::string device_path() {
    const char* path = std::getenv("PELLAR_ESTOP_DEVICE");
    // A variable that is set but empty counts as unset.
    return path && *path ? path : "/dev/input/event1";
}

[[noreturn]] void usage_error(const char* message) {
    std::fprintf(stderr, "pellar-estop: %s\n%s", message, Usage);
    std::exit(2);
}

struct options {
    milliseconds grace = DefaultGrace;
    std::string program = DefaultProgram;
};

milliseconds parse_grace(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // strtol reports overflow only through errno, hence the reset above. "12x" is refused because
    // end stops at the x, and an empty text because it would otherwise parse as 0.
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > 60000)
        usage_error("--grace-ms takes a number of milliseconds from 0 to 60000");
    return milliseconds(value);
}

options parse_options(int argc, char** argv) {
    options chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        // An option given as the last argument has no value and is refused here too, so argv[++i]
        // below stays within the arguments.
        if ((arg != "--grace-ms" && arg != "--program") || i + 1 == argc)
            usage_error(("unknown argument " + arg).c_str());
        const char* value = argv[++i];
        if (arg == "--grace-ms")
            chosen.grace = parse_grace(value);
        else if (*value == '\0' || std::strchr(value, '/'))
            usage_error("--program takes a program name");
        else
            chosen.program = value;
    }
    return chosen;
}

int millis_until(clock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - clock::now()).count();
    // The cast to milliseconds cuts off fractions, so 0.4 ms left would become 0 and poll would
    // spin until the deadline; adding 1 sleeps just past it. A deadline long gone gives 0, and one
    // beyond a minute is capped, as the loop in wait() simply asks again.
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
}

// Runs due escalations; returns once the device has data (fd >= 0) or `until` has passed
// (fd < 0).
void wait(emergency_stop& stop, int fd, clock::time_point until) {
    for (;;) {
        // Runs on every pass, so a poll that timed out for a due kill is followed by that kill
        // before the next sleep.
        stop.run_due();
        if (fd < 0 && clock::now() >= until) return;
        clock::time_point wake = until, due;
        if (stop.next_due(due)) wake = std::min(wake, due);
        // With no end time and no program in its grace period there is nothing to wake for, so -1
        // blocks until the device reports something.
        const int timeout = wake == clock::time_point::max() ? -1 : millis_until(wake);
        pollfd watch{fd, POLLIN, 0};
        // With no descriptors poll is a plain sleep. A timeout or an interrupting signal goes
        // round the loop again, while a hang-up or error on the device also counts as a result, so
        // the read that follows discovers it.
        if (::poll(&watch, fd >= 0 ? 1 : 0, timeout) > 0) return;
    }
}

// False once the device is gone (end of file, or it vanished).
bool check_device_once(int fd, const std::string& path, emergency_stop& stop) {
    unsigned char records[ReadBufferRecords * EventRecordSize];
    vantel::log::debug("Checking" + path);
    wait(stop, fd, clock::time_point::max());
    const ssize_t got = ::read(fd, records, sizeof records);
    // The cast keeps the comparison signed; compared as size_t, the -1 of a failed read would pass
    // for a huge count.
    if (got < static_cast<ssize_t>(EventRecordSize)) {
        vantel::log::error("Error reading from device");
        return got != 0 && !(got < 0 && errno == ENODEV);
    }
    const read_summary summary = summarise_read(records, static_cast<size_t>(got));
    vantel::log::info("Event value = " + std::to_string(summary.shown_value));
    // Several presses in one read lead to a single press() call. It returns only after the robot
    // has been stopped again, so no further read happens meanwhile.
    if (summary.pressed) stop.press();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const options chosen = parse_options(argc, argv);
    emergency_stop stop(chosen.program, chosen.grace);
    const std::string path = device_path();
    vantel::log::info("Pellar E-Stop");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The service restarts the monitor until the device appears.
        vantel::log::error("Could not open " + path);
        return 1;
    }
    vantel::log::info("Monitoring " + path);
    while (check_device_once(fd, path, stop)) wait(stop, -1, clock::now() + PausePerRead);
    // Reached only once the device is gone, so this too exits with a failure status, as a failed
    // open does.
    return 1;
}
