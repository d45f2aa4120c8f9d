#include "core/spinner_impl.hpp"

#include "core/spinett.hpp"
#include "core/work_signal.hpp"

#include <algorithm>

namespace vantel {

spinner_impl spinner_impl::_singleton;

spinner_impl::spinner_impl() : _set(work_signal::ref().fd()) {}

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

namespace {

thread_local bool passing = false;

} // namespace

// Marks the pass running on this thread (a pass may run inside another, from a callback) and,
// however it ends, writes what it queued.
struct spinner_impl::pass_scope {
    explicit pass_scope(spinner_impl& s) : spinner(s), outer(passing) { passing = true; }
    ~pass_scope() {
        passing = outer;
        {
            std::lock_guard<std::mutex> guard(spinner._lock);
            spinner._ending = spinner._pass_end;
        }
        for (pass_end_hook* h : spinner._ending) h->at_pass_end();
    }
    spinner_impl& spinner;
    const bool outer;
};

bool spinner_impl::in_pass() { return passing; }

void spinner_impl::at_pass_end(pass_end_hook* h) {
    std::lock_guard<std::mutex> guard(_lock);
    _pass_end.push_back(h);
}

void spinner_impl::forget_pass_end(pass_end_hook* h) {
    std::lock_guard<std::mutex> guard(_lock);
    _pass_end.erase(std::remove(_pass_end.begin(), _pass_end.end(), h), _pass_end.end());
}

void_result spinner_impl::spin_once() {
    take_readiness();
    const pass_scope scope(*this);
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
    _noted_entries.clear();
    _due = std::chrono::steady_clock::time_point::max();
    for (const spinett* s : _active) {
        if (s == nullptr) continue;
        for (const int fd : s->wait_fd())
            if (fd >= 0) _noted_entries.emplace_back(fd, s->serial());
        _due = std::min(_due, s->due());
    }
    if (_noted_entries != _wait_entries) {
        _wait_entries.swap(_noted_entries);
        _entries_changed = true;
    }
}

// A pass knows what is readable: from the wait before it, or, for a program that spins
// without waiting, from one look at every descriptor, which costs less than trying each (an
// accept() that finds nothing still makes and drops a socket).
void spinner_impl::take_readiness() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        _pass_known = _wait_known;
        _wait_known = false;
        _pass_ready.swap(_wait_ready);
        _wait_ready.clear();
        if (_pass_known) return;
    }
    // Another thread waiting meanwhile leaves this pass to try every descriptor.
    std::unique_lock<std::mutex> waiting(_wait_lock, std::try_to_lock);
    if (!waiting) return;
    (void)wait_in_set(std::chrono::microseconds(0), &_pass_ready);
    _pass_known = true;
}

bool spinner_impl::wait_in_set(std::chrono::microseconds timeout, std::vector<int>* ready) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_entries_changed) {
            _set.assign(_wait_entries);
            _entries_changed = false;
        }
    }
    bool signalled = false;
    const bool woke = _set.wait(timeout, ready, &signalled);
    if (signalled) work_signal::ref().take();
    return woke;
}

bool spinner_impl::readable(int fd) const {
    return !_pass_known || std::binary_search(_pass_ready.begin(), _pass_ready.end(), fd);
}

bool spinner_impl::wait_for_work(std::chrono::microseconds max_wait) {
    using clock = std::chrono::steady_clock;
    clock::time_point due;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_pending.empty() || _unspun) return true;
        due = _due;
    }
    // A time already due still looks once, without waiting, so the pass knows what is readable.
    std::chrono::microseconds wait = max_wait;
    if (due != clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - clock::now());
        wait = std::max(std::chrono::microseconds(0), std::min(wait, left));
    }
    bool woke;
    {
        std::lock_guard<std::mutex> waiting(_wait_lock);
        woke = wait_in_set(wait, &_seen);
        std::lock_guard<std::mutex> guard(_lock);
        _wait_ready.swap(_seen);
        _wait_known = true;
    }
    return woke || (due != clock::time_point::max() && clock::now() >= due);
}

void spinner_impl::remove_first_empty_slot() {
    auto slot = std::find(_active.begin(), _active.end(), static_cast<spinett*>(nullptr));
    if (slot != _active.end()) _active.erase(slot);
}

} // namespace vantel
