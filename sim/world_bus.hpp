#pragma once
// pellar-sim's presence on the bus while a world is loaded: it publishes "sim/pose" at the
// state rate and "sim/world" when it changes and every few seconds, and takes "sim/place"
// and "sim/reset" from the bus. It joins the gateway in the background and keeps trying
// while there is none, so the simulator serves its links with or without a bus.

#include "sim/simulator.hpp"

#include <vantel/node.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sim {

class world_bus {
public:
    explicit world_bus(simulator& target);
    ~world_bus(); // leaves the bus and joins the thread
    world_bus(const world_bus&) = delete;
    world_bus& operator=(const world_bus&) = delete;

private:
    void run();
    // Joins the gateway, trying again while there is none; false once asked to stop or when
    // VANTEL_PORT is no port number.
    bool join(vantel::node& node);

    simulator& _target;
    std::atomic<bool> _stop{false};
    std::mutex _mutex; // for _stopping
    std::condition_variable _stopping;
    std::thread _thread;
};

} // namespace sim
