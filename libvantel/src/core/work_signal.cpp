#include "core/work_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vantel {

work_signal& work_signal::ref() {
    static work_signal singleton;
    return singleton;
}

work_signal::work_signal() : _fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

work_signal::~work_signal() {
    if (_fd >= 0) ::close(_fd);
}

void work_signal::ring() {
    if (_rung.exchange(true)) return;
    const uint64_t one = 1;
    // Only a full counter can refuse, and a full counter already wakes the waiter.
    (void)!::write(_fd, &one, sizeof one);
}

void work_signal::take() {
    // Read before the flag is cleared, so no ring can be swallowed unseen.
    uint64_t count;
    (void)!::read(_fd, &count, sizeof count);
    _rung = false;
}

} // namespace vantel
