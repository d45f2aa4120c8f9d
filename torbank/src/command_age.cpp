/*
 * Measures how late a command is against its sender's own quickest one so far, so the two clocks
 * need no common epoch.
 */
#include <torbank/command_age.hpp>

#include <algorithm>

std::chrono::microseconds command_age::lateness(uint32_t sender, vantel::network_time stamp, clock::time_point now) {
    // Bus seconds are compared as unsigned numbers; a 64-bit count holds them whole.
    const int64_t stamped = static_cast<int64_t>(static_cast<uint32_t>(stamp.seconds)) * 1000000 + stamp.microseconds;
    const int64_t arrived = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const int64_t offset = arrived - stamped;
    auto [quickest, first] = _quickest.try_emplace(sender, offset);
    if (!first) quickest->second = std::min(quickest->second, offset);
    // Offsets of 500, 300 and 900 us in turn give 0, 0 and 600.
    return std::chrono::microseconds(offset - quickest->second);
}

void command_age::forget(uint32_t sender) { _quickest.erase(sender); }
