// pellar-estop: interrupts the running user program when the emergency-stop button reports
// a press on its input device.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Input event records as the board's 32-bit kernel writes them: two 32-bit time words,
// a 16-bit type, a 16-bit code and a signed 32-bit value. Only the value is used.
constexpr size_t EventRecordSize = 16;
constexpr size_t EventValueOffset = 12;
constexpr size_t ReadBufferSize = 1024;
constexpr int32_t PressValue = 1;
constexpr useconds_t PausePerRead = 100000;

// The environment override lets tests feed records through a pipe of their own.
std::string device_path() {
    const char* path = std::getenv("PELLAR_ESTOP_DEVICE");
    return path && *path ? path : "/dev/input/event1";
}

int32_t first_event_value(const unsigned char* records) {
    int32_t value;
    std::memcpy(&value, records + EventValueOffset, sizeof value);
    return value;
}

void stop_user_programs() {
    std::printf("Stopping user trelby programs\n\n");
    std::fflush(stdout);
    // Its outcome changes nothing: the monitor keeps watching either way.
    (void)!std::system("killall -s 2 trelby_user_program");
}

void check_device_once(int fd, const std::string& path) {
    unsigned char records[ReadBufferSize];
    std::printf("Checking%s\n", path.c_str());
    ssize_t got = fd < 0 ? -1 : read(fd, records, sizeof records);
    if (got < static_cast<ssize_t>(EventRecordSize)) {
        std::fprintf(stderr, "Error reading from device\n");
        return;
    }
    int32_t value = first_event_value(records);
    std::printf("Event value = %d\n", value);
    if (value == PressValue) stop_user_programs();
}

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string path = device_path();
    std::printf("Pellar E-Stop\n");
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) std::printf("Could not open %s\n", path.c_str());
    std::printf("Monitoring %s\n", path.c_str());
    for (;;) {
        check_device_once(fd, path);
        usleep(PausePerRead);
    }
}
