#pragma once
// How late a command reaches torbank. A packet's stamp is its sender's bus clock, which runs
// at the wall clock's pace from an origin of its own (and jumps ahead when the node hears a
// later stamp), so no single stamp tells an age. Each sender's quickest delivery so far is
// its baseline instead, and a command's lateness is how much longer it took than that: the
// time it spent waiting in queues on the way. Main thread only.

#include <vantel/network_time.hpp>

#include <chrono>
#include <cstdint>
#include <unordered_map>

// Commands later than this are dropped: a command applied seconds after it was sent moves
// the robot in a way nobody asked for any more.
constexpr std::chrono::milliseconds StaleCommandBound{500};

class command_age {
public:
    using clock = std::chrono::steady_clock;

    // The lateness of a packet from `sender` with `stamp` that arrived at `now`; a sender's
    // first packet, and any quicker than all before, is 0 late.
    std::chrono::microseconds lateness(uint32_t sender, vantel::network_time stamp, clock::time_point now);
    // A node that left the bus: a later node of the same id starts afresh.
    void forget(uint32_t sender);

private:
    std::unordered_map<uint32_t, int64_t> _quickest; // arrival minus stamp, in microseconds
};
