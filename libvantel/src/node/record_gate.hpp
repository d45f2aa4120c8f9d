#pragma once
// Lets the node information of one link through at a bounded rate (a token bucket). What
// arrives faster waits, only the latest record of each node id, so a flood costs at most one
// held record per id and nothing is lost that still matters; beyond `max_held` ids a record
// is dropped.

#include "core/packet.hpp"

#include <chrono>
#include <cstdint>
#include <map>

namespace vantel {

class record_gate {
public:
    using clock = std::chrono::steady_clock;
    struct limits {
        double per_second;
        double burst;
        size_t max_held;
    };

    // True when `p` may be taken now; otherwise it is held, or dropped when the gate is full
    // or the record names no id. Nothing passes while older records wait.
    bool admit(const packet& p, const limits& l, clock::time_point now);
    // The next held record that may be taken now; the empty packet when none.
    packet release(const limits& l, clock::time_point now);
    bool empty() const { return _held.empty(); }
    // Records dropped so far.
    uint64_t dropped() const { return _dropped; }

private:
    bool take(const limits& l, clock::time_point now);

    std::map<uint32_t, packet> _held;
    double _tokens = -1; // full on first use
    clock::time_point _filled;
    uint64_t _dropped = 0;
};

} // namespace vantel
