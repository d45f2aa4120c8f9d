#pragma once
// CLOCK_MONOTONIC in nanoseconds: one clock shared by every process on this machine, so a
// stamp taken by a publisher can be compared with the time a subscriber receives it.

#include <time.h>

#include <cstdint>

namespace bench {

inline int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace bench
