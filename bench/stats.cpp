/*
 * Sorts latency samples and reads percentiles from the sorted array, turning nanoseconds into
 * microseconds.
 */
#include "stats.hpp"

#include <algorithm>

namespace bench {

namespace {
// `sorted` must not be empty, or size() - 1 would wrap around. With 10 samples, 0.5 picks index 5
// and 0.99 index 9.
double at(const std::vector<int64_t>& sorted, double fraction) {
    const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[i]) / 1000.0;
}
} // namespace

latency_summary summarize(std::vector<int64_t>& samples_ns) {
    latency_summary s;
    s.count = samples_ns.size();
    // Leaves all figures 0.
    if (samples_ns.empty()) return s;
    std::sort(samples_ns.begin(), samples_ns.end());
    s.p50_us = at(samples_ns, 0.5);
    s.p99_us = at(samples_ns, 0.99);
    s.p999_us = at(samples_ns, 0.999);
    s.max_us = static_cast<double>(samples_ns.back()) / 1000.0;
    return s;
}

} // namespace bench
