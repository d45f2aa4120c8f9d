#include "spinner_impl.hpp"

#include "spinett.hpp"
#include "work_signal.hpp"

#include <algorithm>

namespace vantel {

spinner_impl spinner_impl::_singleton;

void_result spinner_impl::register_spinett(spinett* s) {
    _pending.push_back(s);
    return true;
}

void_result spinner_impl::unregister_spinett(spinett* s) {
    std::replace(_active.begin(), _active.end(), s, static_cast<spinett*>(nullptr));
    _pending.erase(std::remove(_pending.begin(), _pending.end(), s), _pending.end());
    return true;
}

void_result spinner_impl::spin_once() {
    // Indexing the live list: withdrawals during the pass show up as empty slots, and the
    // list cannot grow until the pass ends.
    const size_t count = _active.size();
    for (size_t i = 0; i < count && i < _active.size(); ++i) {
        spinett* s = _active[i];
        if (s == nullptr) continue;
        void_result r = s->spin_update();
        if (r.failure()) return r;
    }
    _active.insert(_active.end(), _pending.begin(), _pending.end());
    _pending.clear();
    remove_first_empty_slot();
    return true;
}

bool spinner_impl::wait_for_work(std::chrono::microseconds max_wait) {
    if (!_pending.empty()) return true;
    std::vector<pollfd> watched;
    for (const spinett* s : _active) {
        const int fd = s == nullptr ? -1 : s->wait_fd();
        if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    }
    return work_signal::ref().wait(watched, max_wait);
}

void spinner_impl::remove_first_empty_slot() {
    auto slot = std::find(_active.begin(), _active.end(), static_cast<spinett*>(nullptr));
    if (slot != _active.end()) _active.erase(slot);
}

} // namespace vantel
