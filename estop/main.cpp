// pellar-estop: watches the emergency-stop button's input device. A press stops the robot
// through the co-processor link, freezes and then ends the running user programs, and
// latches the stop: the bus hears "robot/estop" engaged until a deliberate reset.

#include "emergency_stop.hpp"
#include "estop_bus.hpp"
#include "input_events.hpp"
#include "latch.hpp"

#include <vantel/log.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using clock = emergency_stop::clock;
using std::chrono::milliseconds;

// Rounded down to whole records: with 24 bytes each, 42 fit in 1024, and the buffer takes 1008
// bytes.
constexpr size_t ReadBufferRecords = 1024 / EventRecordSize;
constexpr milliseconds DefaultGrace{500};

const char* const DefaultProgram = "trelby_user_program";
const char* const Usage = "usage: pellar-estop [--grace-ms MS] [--program NAME] [--state-file FILE]\n"
                          "  --grace-ms MS      time a user program has after the press before it is killed\n"
                          "                     (default 500)\n"
                          "  --program NAME     name of the user programs a press stops\n"
                          "                     (default trelby_user_program)\n"
                          "  --state-file FILE  where the latch is kept across restarts\n"
                          "                     (default /var/lib/pellar/estop-latch)\n";

// The environment override lets tests feed records through a pipe of their own.
std::string device_path() {
    const char* path = std::getenv("PELLAR_ESTOP_DEVICE");
    // A variable that is set but empty counts as unset.
    return path && *path ? path : "/dev/input/event1";
}

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "pellar-estop: %s\n%s", message.c_str(), Usage);
    std::exit(2);
}

struct options {
    milliseconds grace = DefaultGrace;
    std::string program = DefaultProgram;
    std::string state_file = estop_state_file::DefaultPath;
};

// The end pointer refuses trailing text such as "500ms", errno refuses a number too large for
// long, and the range check refuses the rest. 0 is accepted and leaves no grace at all.
milliseconds parse_grace(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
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
        // An option in last place has no value and is refused here too, which keeps the argv[++i]
        // below inside the arguments.
        if ((arg != "--grace-ms" && arg != "--program" && arg != "--state-file") || i + 1 == argc)
            usage_error("unknown argument " + arg);
        const char* value = argv[++i];
        if (arg == "--grace-ms")
            chosen.grace = parse_grace(value);
        else if (arg == "--state-file" && *value == '\0')
            usage_error("--state-file takes a file name");
        else if (arg == "--state-file")
            chosen.state_file = value;
        else if (*value == '\0' || std::strchr(value, '/'))
            usage_error("--program takes a program name");
        else
            chosen.program = value;
    }
    return chosen;
}

// The time left is cut to whole milliseconds, so one is added to keep poll from waking just before
// the deadline: 12.7 ms left gives 13. A deadline 5 ms past gives -4, clamped to 0, since poll
// would take a negative timeout as no limit.
int millis_until(clock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
}

// Runs due escalations; returns once the device has data.
void wait_for_data(emergency_stop& stop, int fd) {
    for (;;) {
        stop.run_due();
        clock::time_point due;
        // With nothing waiting, the timeout of -1 lets poll sleep until the device has something.
        const int timeout = stop.next_due(due) ? millis_until(due) : -1;
        pollfd watch{fd, POLLIN, 0};
        // A hang-up or device error also makes poll return above 0, and the read that follows
        // finds out which. A timeout or an interrupting signal goes round again, so due kills are
        // still run.
        if (::poll(&watch, 1, timeout) > 0) return;
    }
}

// A button already down when the monitor starts (an input device answers EVIOCGKEY; a
// stand-in pipe does not) counts as held, so a reset waits for its release.
bool held_at_start(int fd) {
    // One bit for each key code from 0 to KEY_MAX. Any set bit counts as the button, just as
    // summarise() accepts a key record of any code.
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (::ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) return false;
    return std::any_of(std::begin(keys), std::end(keys), [](unsigned char bits) { return bits != 0; });
}

// Wall-clock time, unlike the steady clock of the deadlines, because the latch's time must keep
// its meaning across restarts.
double seconds_since_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Ties the parts together on the main thread: bytes from the device become records, the records a
// summary, and a press in it runs the emergency stop, which calls back into engage() to latch and
// announce it.
class monitor {
public:
    monitor(const options& chosen, int fd)
        : _latch(chosen.state_file), _held(held_at_start(fd)), _bus(_latch, _held),
          _stop(chosen.program, chosen.grace, [this] { engage(); }) {}

    // False once the device is gone (end of file, or it vanished).
    bool check_once(int fd, const std::string& path) {
        unsigned char bytes[ReadBufferRecords * EventRecordSize];
        vantel::log::debug("Checking" + path);
        wait_for_data(_stop, fd);
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got <= 0) {
            // An interrupted or empty-handed read says nothing about the device, so the monitor
            // carries on.
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
            vantel::log::error("Error reading from device");
            return got < 0 && errno != ENODEV;
        }
        const std::vector<input_event> records = _reader.take(bytes, static_cast<size_t>(got));
        // The read ended inside a record; its bytes wait in the reader and the button's state
        // stands.
        if (records.empty()) return true;
        const read_summary summary = summarise(records, _held);
        // Stored before the press is acted on, so a reset that reaches the bus thread just after
        // the latch engages already finds the button held.
        _held = summary.held;
        vantel::log::info("Event value = " + std::to_string(summary.shown_value));
        if (summary.pressed) _stop.press();
        return true;
    }

private:
    void engage() {
        // Latched before the bus thread is woken, so that it finds the new version.
        _latch.engage(seconds_since_epoch());
        _bus.changed();
    }

    // The order of these members matters: the bus starts its thread when constructed and uses the
    // latch and the held flag from it. Both are therefore built before the bus and destroyed after
    // its thread has been joined.
    latch _latch;
    std::atomic<bool> _held;
    estop_bus _bus;
    event_reader _reader;
    emergency_stop _stop;
};

} // namespace

int main(int argc, char** argv) {
    // Line buffering lets each line out as it is written, even into a pipe or a log file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const options chosen = parse_options(argc, argv);
    const std::string path = device_path();
    vantel::log::info("Pellar E-Stop");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The service restarts the monitor until the device appears.
        vantel::log::error("Could not open " + path);
        return 1;
    }
    vantel::log::info("Monitoring " + path);
    // Built only once the device is open, so a failed start reads no latch and starts no bus
    // thread.
    monitor watching(chosen, fd);
    while (watching.check_once(fd, path)) {}
    // The loop ends only when the device is gone, so the exit status is a failure.
    return 1;
}
