#pragma once
// Waiting for the bus: this process's nodes are spun while the condition is checked.

#include "support/wait.hpp"

#include <vantel/spinner.hpp>

namespace pellar_test {

// Spins the bus until `done` holds (true) or `timeout` has passed (false).
template <typename Condition>
bool spin_until(Condition done, std::chrono::milliseconds timeout = WaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        (void)vantel::spinner::spin_once();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        (void)vantel::spinner::wait_for_work(std::chrono::milliseconds(2));
    }
}

// Spins for `span`, to see that something does not happen.
inline void spin_for(std::chrono::milliseconds span) {
    (void)spin_until([] { return false; }, span);
}

} // namespace pellar_test
