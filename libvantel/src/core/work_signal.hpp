#pragma once
// The process-wide doorbell of the spinning thread: I/O threads ring it when a node has
// something for spin_once() (a received packet, a connection gone), the SIGINT handler and
// spinner::notify() ring it too, and wait_for_work() sleeps on it together with the
// connections and listening sockets. Rings are coalesced: one eventfd write until the next
// wait takes it.

#include <atomic>

namespace vantel {

class work_signal {
public:
    // Made on first use: the spinner, itself a static object, needs it when it is made.
    static work_signal& ref();

    // Safe from any thread and from a signal handler.
    void ring();
    // The descriptor that is readable while a ring waits to be taken.
    int fd() const { return _fd; }
    // Takes the ring, after a wait saw fd() readable.
    void take();

private:
    work_signal();
    ~work_signal();
    work_signal(const work_signal&) = delete;
    work_signal& operator=(const work_signal&) = delete;

    int _fd;
    std::atomic<bool> _rung{false};
};

} // namespace vantel
