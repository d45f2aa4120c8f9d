#include "device/link.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Private {

namespace {

// EX_UNAVAILABLE: the service the program needs is not there.
constexpr int NoDeviceStatus = 69;

[[noreturn]] void endWithoutDevice() {
    const std::string path = device_path(std::getenv("PELLAR_SPI_DEVICE"));
    std::fflush(nullptr);
    std::fprintf(stderr,
                 "pellar: no co-processor at %s; off the robot, set PELLAR_SPI_DEVICE to a link such as "
                 "pellar-sim's socket. The program ends (status %d).\n",
                 path.c_str(), NoDeviceStatus);
    // _exit, not exit: the call may come from any of the program's threads, and static
    // destructors must not run under the others.
    ::_exit(NoDeviceStatus);
}

} // namespace

Pellar& link() {
    Pellar* process = Pellar::instance();
    if (Pellar::configuredDeviceMissing()) endWithoutDevice();
    return *process;
}

} // namespace Private
