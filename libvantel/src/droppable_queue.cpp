#include "droppable_queue.hpp"

namespace vantel {

bool droppable_queue::push(const packet& p) {
    if (p.droppable) {
        auto waiting = _droppable_at.find(p.topic.name);
        if (waiting != _droppable_at.end()) {
            _items[static_cast<size_t>(waiting->second - _taken)] = p;
            return true;
        }
        _droppable_at.emplace(p.topic.name, _taken + _items.size());
    }
    _items.push_back(p);
    return false;
}

packet droppable_queue::pop() {
    if (_items.empty()) return packet();
    packet oldest = std::move(_items.front());
    _items.pop_front();
    if (oldest.droppable) _droppable_at.erase(oldest.topic.name);
    ++_taken;
    return oldest;
}

std::deque<packet> droppable_queue::take_all() {
    std::deque<packet> all;
    all.swap(_items);
    _taken += all.size();
    _droppable_at.clear();
    return all;
}

} // namespace vantel
