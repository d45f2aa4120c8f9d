#include "spinner_impl.hpp"

#include "spinett.hpp"
#include "work_signal.hpp"

#include <poll.h>
#include <time.h>

#include <algorithm>

namespace vantel {

spinner_impl spinner_impl::_singleton;

void_result spinner_impl::register_spinett(spinett* s) {
    std::lock_guard<std::mutex> guard(_lock);
    _pending.push_back(s);
    return true;
}

void_result spinner_impl::unregister_spinett(spinett* s) {
    std::replace(_active.begin(), _active.end(), s, static_cast<spinett*>(nullptr));
    std::lock_guard<std::mutex> guard(_lock);
    _pending.erase(std::remove(_pending.begin(), _pending.end(), s), _pending.end());
    return true;
}

void_result spinner_impl::spin_once() {
    take_readiness();
    // Indexing the live list: withdrawals during the pass show up as empty slots, and the
    // list cannot grow until the pass ends.
    const size_t count = _active.size();
    for (size_t i = 0; i < count && i < _active.size(); ++i) {
        spinett* s = _active[i];
        if (s == nullptr) continue;
        void_result r = s->spin_update();
        if (r.failure()) return r;
    }
    std::lock_guard<std::mutex> guard(_lock);
    _unspun = !_pending.empty();
    _active.insert(_active.end(), _pending.begin(), _pending.end());
    _pending.clear();
    remove_first_empty_slot();
    note_waits();
    return true;
}

void spinner_impl::note_waits() {
    _wait_fds.clear();
    _due = std::chrono::steady_clock::time_point::max();
    for (const spinett* s : _active) {
        if (s == nullptr) continue;
        const int fd = s->wait_fd();
        if (fd >= 0) _wait_fds.push_back(fd);
        _due = std::min(_due, s->due());
    }
}

// A pass knows what is readable: from the wait before it, or, for a program that spins
// without waiting, from one look at every descriptor, which costs less than trying each (an
// accept() that finds nothing still makes and drops a socket).
void spinner_impl::take_readiness() {
    std::vector<pollfd> watched;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _pass_known = _wait_known;
        _wait_known = false;
        _pass_ready.swap(_wait_ready);
        _wait_ready.clear();
        if (_pass_known) return;
        for (int fd : _wait_fds) watched.push_back({fd, POLLIN, 0});
    }
    _pass_ready.clear();
    const timespec now{};
    if (!watched.empty() && ::ppoll(watched.data(), watched.size(), &now, nullptr) < 0) return;
    note_ready(watched, &_pass_ready);
    _pass_known = true;
}

void spinner_impl::note_ready(const std::vector<pollfd>& watched, std::vector<int>* ready) {
    ready->clear();
    for (const pollfd& p : watched)
        if (p.revents != 0) ready->push_back(p.fd);
    std::sort(ready->begin(), ready->end());
}

bool spinner_impl::readable(int fd) const {
    return !_pass_known || std::binary_search(_pass_ready.begin(), _pass_ready.end(), fd);
}

bool spinner_impl::wait_for_work(std::chrono::microseconds max_wait) {
    using clock = std::chrono::steady_clock;
    std::vector<pollfd> watched;
    clock::time_point due;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_pending.empty() || _unspun) return true;
        for (int fd : _wait_fds) watched.push_back({fd, POLLIN, 0});
        due = _due;
    }
    // A time already due still looks once, without waiting, so the pass knows what is readable.
    std::chrono::microseconds wait = max_wait;
    if (due != clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - clock::now());
        wait = std::max(std::chrono::microseconds(0), std::min(wait, left));
    }
    const bool woke = work_signal::ref().wait(watched, wait);
    std::vector<int> ready;
    note_ready(watched, &ready);
    {
        std::lock_guard<std::mutex> guard(_lock);
        _wait_ready.swap(ready);
        _wait_known = true;
    }
    return woke || (due != clock::time_point::max() && clock::now() >= due);
}

void spinner_impl::remove_first_empty_slot() {
    auto slot = std::find(_active.begin(), _active.end(), static_cast<spinett*>(nullptr));
    if (slot != _active.end()) _active.erase(slot);
}

} // namespace vantel
