#pragma once
// Base of every bus object that needs periodic work (node, remote link, TCP server).
// Constructing one enrols it with the process-wide spinner, destroying it withdraws it;
// it is first spun in the pass after the one in which it was made. Derive privately:
// only the spinner calls spin_update(). Not thread-safe: create, destroy and spin from the
// one thread that drives the bus.

#include <vantel/result.hpp>

#include <array>
#include <chrono>
#include <cstdint>

namespace vantel {

class spinett {
public:
    virtual ~spinett();
    // One unit of periodic work. A failure ends the current pass and is returned by it.
    virtual void_result spin_update() = 0;
    // Descriptors whose readability means spin_update() has work (a connection, a server's
    // listening sockets); -1 for none. wait_for_work() watches them.
    using wait_fds = std::array<int, 2>;
    virtual wait_fds wait_fd() const { return {-1, -1}; }
    // When spin_update() next has timed work to do (a retry); wait_for_work() returns by then.
    virtual std::chrono::steady_clock::time_point due() const { return std::chrono::steady_clock::time_point::max(); }
    // Unique among all spinetts the process ever made (an address may be reused).
    uint64_t serial() const { return _serial; }

protected:
    spinett();
    // Enrolled by address; copies would silently share or miss an enrolment.
    spinett(const spinett&) = delete;
    spinett& operator=(const spinett&) = delete;

private:
    const uint64_t _serial;
};

} // namespace vantel
