#pragma once
// The pause before the next attempt to reach a gateway: 100 ms at first, doubling with
// every failure up to 2 s, so a gateway that restarts is back in use within a fraction of a
// second and one that stays away costs almost nothing.

#include <algorithm>
#include <chrono>

namespace vantel {

class retry_delay {
public:
    static constexpr std::chrono::milliseconds first{100};
    static constexpr std::chrono::milliseconds longest{2000};

    // The pause to wait now; the one after it is twice as long, up to `longest`.
    std::chrono::milliseconds next() {
        const std::chrono::milliseconds now = _delay;
        _delay = std::min(_delay * 2, longest);
        return now;
    }
    void reset() { _delay = first; }

private:
    std::chrono::milliseconds _delay = first;
};

} // namespace vantel
