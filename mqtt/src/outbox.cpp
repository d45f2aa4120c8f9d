/*
 * Waiting messages are split by droppability into two queues, so evicting the oldest droppable one
 * takes no search. Each entry carries a sequence number. Comparing the numbers at both fronts lets
 * pop restore the common order.
 */
#include "outbox.hpp"

namespace vantel_mqtt {

void outbox::push(message m) {
    if (size() >= _limit) {
        if (!_droppable.empty()) {
            _droppable.pop_front();
            ++_drops.droppable;
        } else {
            _kept.pop_front();
            ++_drops.other;
        }
    }
    std::deque<entry>& queue = queue_of(m);
    queue.push_back({_next_seq++, std::move(m)});
}

std::optional<message> outbox::pop() {
    if (size() == 0) return std::nullopt;
    std::deque<entry>* from = &_kept;
    if (_kept.empty() || (!_droppable.empty() && _droppable.front().seq < _kept.front().seq)) from = &_droppable;
    message m = std::move(from->front().m);
    from->pop_front();
    return m;
}

void outbox::push_front(message m) {
    std::deque<entry>& queue = queue_of(m);
    // Ahead of everything queued: a sequence number below both fronts.
    uint64_t seq = 0;
    // With fronts 2^62 + 7 and 2^62 + 5, the message gets 2^62 + 4, so pop picks it next.
    if (!_droppable.empty()) seq = _droppable.front().seq;
    if (!_kept.empty() && (_droppable.empty() || _kept.front().seq < seq)) seq = _kept.front().seq;
    queue.push_front({seq > 0 ? seq - 1 : 0, std::move(m)});
}

outbox::drops outbox::take_drops() {
    drops d = _drops;
    _drops = {};
    return d;
}

} // namespace vantel_mqtt
