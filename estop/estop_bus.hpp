#pragma once
// The emergency stop on the bus, on a thread of its own so that the monitor never waits for
// the gateway: "robot/estop" ({"engaged", "since"}) on every change and once a second, and
// "robot/estop_reset" handled. A reset while the button is held is refused on
// "torbank/command_errors" in torbank's refusal shape, so the sender can tell it is its own.

#include "latch.hpp"

#include <atomic>
#include <thread>

class estop_bus {
public:
    // `held` is the button's state as the monitor last read it.
    estop_bus(latch& state, const std::atomic<bool>& held);
    // Leaves the bus and joins the thread.
    ~estop_bus();
    estop_bus(const estop_bus&) = delete;
    estop_bus& operator=(const estop_bus&) = delete;

    // The latch changed: publish it now. Safe from any thread.
    void changed();

private:
    void run();

    latch& _latch;
    const std::atomic<bool>& _held;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};
