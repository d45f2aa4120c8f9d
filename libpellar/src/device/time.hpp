#pragma once
// Sleeping and wall-clock time for the device layer.

#include <cstdint>

namespace Private {

class Time {
public:
    // Sleeps in steps below one second; a failed step is reported as perror("usleep") does
    // and ends the sleep early.
    static void microsleep(uint64_t microseconds);
    // Wall-clock milliseconds since the epoch.
    static uint64_t systime();
};

} // namespace Private
