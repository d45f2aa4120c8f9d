#pragma once
// The process-wide doorbell of the spinning thread: I/O threads ring it when a node has
// something for spin_once() (a received packet, a connection gone), the SIGINT handler and
// spinner::notify() ring it too, and wait_for_work() sleeps on it together with the
// listening sockets. Rings are coalesced: one eventfd write until the next wait takes it.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace vantel {

class work_signal {
public:
    static work_signal& ref() { return _singleton; }

    // Safe from any thread and from a signal handler.
    void ring();
    // Sleeps until a ring, readiness of one of `watched` (POLLIN) or `max_wait`; takes the
    // ring. True unless the time ran out with nothing ready.
    bool wait(std::vector<pollfd>& watched, std::chrono::microseconds max_wait);

private:
    work_signal();
    ~work_signal();
    work_signal(const work_signal&) = delete;
    work_signal& operator=(const work_signal&) = delete;

    static work_signal _singleton;

    int _fd;
    std::atomic<bool> _rung{false};
};

} // namespace vantel
