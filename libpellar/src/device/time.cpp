/*
 * Sleeps with usleep() and reads the clock with gettimeofday().
 */
#include "device/time.hpp"

#include <algorithm>
#include <cstdio>
#include <sys/time.h>
#include <unistd.h>

namespace Private {

void Time::microsleep(uint64_t microseconds) {
    // usleep may refuse a full second or more.
    constexpr uint64_t MaxStep = 999999;
    // 2500000 microseconds run as steps of 999999, 999999 and 500002; zero returns at once.
    while (microseconds > 0) {
        const uint64_t step = std::min(microseconds, MaxStep);
        // A handled signal makes usleep fail too, and so ends the sleep early.
        if (usleep(static_cast<useconds_t>(step)) != 0) {
            std::perror("usleep");
            return;
        }
        microseconds -= step;
    }
}

uint64_t Time::systime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

} // namespace Private
