/*
 * Sleeps on one epoll set and reports which descriptors woke it. assign() compares the sorted list
 * it is given with the one it registered last and passes only the differences to the kernel.
 * wait() turns the events into a sorted descriptor list, which spinner_impl::readable() searches
 * by halves, and keeps the signal descriptor out of it.
 */
#include "core/readiness_set.hpp"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantel {

namespace {

const int max_events = 256;

void add(int epoll, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    (void)::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

// Kernels before 5.11 have no epoll_pwait2; their waits are rounded up to milliseconds.
int wait_events(int epoll, epoll_event* events, std::chrono::microseconds timeout) {
    const bool bounded = timeout < std::chrono::hours(24 * 365);
    timespec limit{};
    if (bounded) {
        const int64_t micros = std::max<int64_t>(0, timeout.count());
        limit.tv_sec = static_cast<time_t>(micros / 1000000);
        // 1500000 microseconds become 1 s and 500000000 ns.
        limit.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
    }
    const int n = ::epoll_pwait2(epoll, events, max_events, bounded ? &limit : nullptr, nullptr);
    if (n >= 0 || errno != ENOSYS) return n;
    // Rounded up, so 1 microsecond waits 1 ms instead of returning at once; -1 means no bound and
    // passes through the cap below unchanged.
    const int64_t millis = bounded ? (std::max<int64_t>(0, timeout.count()) + 999) / 1000 : -1;
    return ::epoll_wait(epoll, events, max_events, static_cast<int>(std::min<int64_t>(millis, 1 << 30)));
}

} // namespace

readiness_set::readiness_set(int signal_fd) : _epoll(::epoll_create1(EPOLL_CLOEXEC)), _signal_fd(signal_fd) {
    add(_epoll, signal_fd);
}

readiness_set::~readiness_set() {
    if (_epoll >= 0) ::close(_epoll);
}

void readiness_set::assign(std::vector<entry> watched) {
    watched.erase(std::remove_if(watched.begin(), watched.end(), [](const entry& e) { return e.first < 0; }),
                  watched.end());
    std::sort(watched.begin(), watched.end());
    std::vector<entry> gone, come;
    // Entries compare by descriptor, then serial: with (7, 3) registered and (7, 9) watched, 7
    // lands in both lists. An entry found in both inputs costs no system call.
    std::set_difference(_registered.begin(), _registered.end(), watched.begin(), watched.end(),
                        std::back_inserter(gone));
    std::set_difference(watched.begin(), watched.end(), _registered.begin(), _registered.end(),
                        std::back_inserter(come));
    // A descriptor that changed owner is first removed, then added: it may be a new file.
    for (const entry& e : gone) (void)::epoll_ctl(_epoll, EPOLL_CTL_DEL, e.first, nullptr);
    for (const entry& e : come) add(_epoll, e.first);
    _registered = std::move(watched);
}

bool readiness_set::wait(std::chrono::microseconds timeout, std::vector<int>* ready, bool* signalled) {
    epoll_event events[max_events];
    const int n = wait_events(_epoll, events, timeout);
    ready->clear();
    *signalled = false;
    // A failed or interrupted wait gives -1: the loop is skipped, `ready` stays empty and the
    // result is still true.
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == _signal_fd)
            *signalled = true;
        else
            ready->push_back(events[i].data.fd);
    }
    std::sort(ready->begin(), ready->end());
    return n != 0;
}

} // namespace vantel
