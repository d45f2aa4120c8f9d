/*
 * Computes each decision from its arguments alone; the time hold_ends() returns has the meaning
 * on_reader_over_bound() expects for its hold_ends_ns.
 */
#include "transport/flow_control.hpp"

#include <algorithm>

namespace vantel {
namespace flow_control {

int64_t hold_ends(const reader_progress& reader, int64_t stall_timeout_ns) {
    if (reader.patient) return reader.taking_since_ns + stall_timeout_ns;
    // A reader over its bound since 0 ms that last took bytes at 400 ms may hold until 500 ms, not
    // 600.
    return std::min(reader.taking_since_ns + taking_window_ns, reader.over_since_ns + hold_window_ns);
}

over_bound on_reader_over_bound(int64_t now_ns, int64_t hold_ends_ns, uint64_t bytes, uint32_t added,
                                queue_bounds bounds) {
    const bool slow_not_stuck = now_ns < hold_ends_ns && bytes < 4 * bounds.bytes;
    if (!slow_not_stuck) return over_bound::close;
    // Light sources take no more than the bound again, well short of the 4x cap above.
    const bool light = added <= light_source_packets && bytes < 2 * bounds.bytes;
    return light ? over_bound::queue : over_bound::hold;
}

uint16_t next_sleep_time(uint16_t interval, uint16_t hint) {
    double target = 500;
    if (hint != 0) {
        unsigned per_packet = interval / hint;
        target = per_packet >= 1000 ? per_packet * 0.1 : 100;
    }
    // Interval 5000 with hint 2 gives 2500 per packet, a target of 250 and a result of 4750; with
    // hint 0 it stays at 5000.
    return static_cast<uint16_t>(0.9 * interval + target);
}

} // namespace flow_control
} // namespace vantel
