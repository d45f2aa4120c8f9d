/*
 * Keeps packets in a deque, with a map from topic to the absolute position of its waiting
 * droppable packet. Popping the front advances the removal count instead of rewriting the map, and
 * a position minus that count is the deque index. Every change to the deque must keep the byte
 * total and the map in step.
 */
#include "transport/droppable_queue.hpp"

namespace vantel {

bool droppable_queue::push(const packet& p) {
    if (p.droppable) {
        auto waiting = _droppable_at.find(p.topic.name);
        if (waiting != _droppable_at.end()) {
            // After 5 removals, a stored position of 7 is index 2.
            packet& replaced = _items[static_cast<size_t>(waiting->second - _taken)];
            _bytes = _bytes - replaced.wire_length() + p.wire_length();
            replaced = p;
            return true;
        }
        _droppable_at.emplace(p.topic.name, _taken + _items.size());
    }
    _items.push_back(p);
    _bytes += p.wire_length();
    return false;
}

packet droppable_queue::pop() {
    if (_items.empty()) return packet();
    packet oldest = std::move(_items.front());
    _items.pop_front();
    _bytes -= oldest.wire_length();
    // At most one droppable packet per topic waits, so this entry is the popped packet's own.
    if (oldest.droppable) _droppable_at.erase(oldest.topic.name);
    ++_taken;
    return oldest;
}

std::deque<packet> droppable_queue::take_all() {
    std::deque<packet> all;
    take_all(&all);
    return all;
}

void droppable_queue::take_all(std::deque<packet>* into) {
    // Counted before the branches below empty the deque.
    _taken += _items.size();
    if (into->empty()) {
        into->swap(_items);
    } else {
        for (packet& p : _items) into->push_back(std::move(p));
        _items.clear();
    }
    _droppable_at.clear();
    _bytes = 0;
}

size_t droppable_queue::drop_droppable() {
    if (_droppable_at.empty()) return 0;
    std::deque<packet> kept;
    for (packet& p : _items) {
        if (p.droppable) {
            _bytes -= p.wire_length();
            continue;
        }
        kept.push_back(std::move(p));
    }
    const size_t dropped = _items.size() - kept.size();
    // Positions restart from the new front.
    _taken = 0;
    _items.swap(kept);
    // No droppable packet is left, so no position from before the restart may survive.
    _droppable_at.clear();
    return dropped;
}

} // namespace vantel
