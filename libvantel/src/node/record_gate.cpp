#include "node/record_gate.hpp"

#include <algorithm>

namespace vantel {

namespace {

// The node id a record names, read without binding the whole record.
bool record_id(const packet& p, uint32_t* id) {
    bson_iter_t it;
    if (p.msg.raw() == nullptr || !bson_iter_init_find(&it, p.msg.raw(), "id") || !BSON_ITER_HOLDS_INT32(&it)) {
        return false;
    }
    *id = static_cast<uint32_t>(bson_iter_int32(&it));
    return true;
}

} // namespace

bool record_gate::take(const limits& l, clock::time_point now) {
    if (_tokens < 0) {
        _tokens = l.burst;
    } else {
        const double seconds = std::chrono::duration<double>(now - _filled).count();
        _tokens = std::min(l.burst, _tokens + seconds * l.per_second);
    }
    _filled = now;
    if (_tokens < 1) return false;
    _tokens -= 1;
    return true;
}

bool record_gate::admit(const packet& p, const limits& l, clock::time_point now) {
    if (_held.empty() && take(l, now)) return true;
    uint32_t id = 0;
    if (!record_id(p, &id)) {
        ++_dropped;
        return false;
    }
    auto held = _held.find(id);
    if (held != _held.end()) {
        held->second = p;
    } else if (_held.size() < l.max_held) {
        _held.emplace(id, p);
    } else {
        ++_dropped;
    }
    return false;
}

packet record_gate::release(const limits& l, clock::time_point now) {
    if (_held.empty() || !take(l, now)) return packet();
    packet p = _held.begin()->second;
    _held.erase(_held.begin());
    return p;
}

} // namespace vantel
