#pragma once
// Waiting for a condition within a generous bound, never for a fixed time before asserting:
// on a loaded machine things take longer, and only the bound should notice.

#include <chrono>
#include <thread>

namespace pellar_test {

constexpr std::chrono::milliseconds WaitBound{10000};

// Polls `condition` until it holds (true) or `timeout` has passed (false).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = WaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace pellar_test
