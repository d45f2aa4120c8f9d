#pragma once
// A point on the bus clock.

#include <cstdint>

namespace vantel {

struct network_time {
    int32_t seconds = 0;
    int32_t microseconds = 0; // 0..999999 on the node that keeps the clock
};

} // namespace vantel
