#include "work_signal.hpp"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vantel {

work_signal work_signal::_singleton;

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

bool work_signal::wait(std::vector<pollfd>& watched, std::chrono::microseconds max_wait) {
    watched.push_back({_fd, POLLIN, 0});
    timespec limit{};
    const bool bounded = max_wait < std::chrono::hours(24 * 365);
    if (bounded) {
        const auto micros = std::max<int64_t>(0, max_wait.count());
        limit.tv_sec = static_cast<time_t>(micros / 1000000);
        limit.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
    }
    const int ready = ::ppoll(watched.data(), watched.size(), bounded ? &limit : nullptr, nullptr);
    if (watched.back().revents != 0) {
        // Taken before the flag is cleared, so no ring can be swallowed unseen.
        uint64_t count;
        (void)!::read(_fd, &count, sizeof count);
        _rung = false;
    }
    watched.pop_back();
    // A signal that interrupted the wait may have asked the program to end.
    return ready != 0;
}

} // namespace vantel
