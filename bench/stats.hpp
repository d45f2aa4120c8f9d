#pragma once
// Summaries of latency samples.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct latency_summary {
    size_t count = 0;
    double p50_us = 0;
    double p99_us = 0;
    double p999_us = 0;
    double max_us = 0;
};

// Sorts `samples_ns` in place.
latency_summary summarize(std::vector<int64_t>& samples_ns);

} // namespace bench
