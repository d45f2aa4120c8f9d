#include "node/node_table.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vantel {

bool later(const network_time& a, const network_time& b) {
    const auto as = static_cast<uint32_t>(a.seconds), bs = static_cast<uint32_t>(b.seconds);
    if (as != bs) return as > bs;
    return static_cast<uint32_t>(a.microseconds) > static_cast<uint32_t>(b.microseconds);
}

namespace {

bool same_time(const network_time& a, const network_time& b) {
    return a.seconds == b.seconds && a.microseconds == b.microseconds;
}

} // namespace

node_table::outcome node_table::offer(node_info record, const network_time& version, bool versioned, link_interest* via,
                                      clock::time_point now) {
    if (!record.alive) {
        record.in_topics.clear();
        record.splats.clear();
        record.out_topics.clear();
    }
    auto found = _entries.find(record.id);
    if (found == _entries.end()) {
        if (!record.alive) return outcome::unchanged;
        if (!room_for(via)) return outcome::refused;
        // A node's own gateway bounds what it relays: its records are taken past the total.
        const bool from_gateway = via != nullptr && !via->bounded();
        if (!always_kept(via, _limits) && _entries.size() >= _limits.total && !evict_oldest_dead() && !from_gateway)
            return outcome::refused;
        known_node k{std::move(record), version, versioned, via, clock::time_point(), packet()};
        count_in(_entries.emplace(k.info.id, std::move(k)).first->second);
        return outcome::changed;
    }
    known_node& k = found->second;
    if (!replaces(k, record, version, versioned, via)) return outcome::unchanged;
    const bool moves = !k.info.alive || k.via != via;
    if (record.alive && moves && !room_for(via)) return outcome::refused;
    count_out(k);
    if (versioned) {
        k.version = version;
        k.versioned = true;
    }
    k.info = std::move(record);
    k.via = via;
    k.introduction = packet();
    if (!k.info.alive) k.died = now;
    count_in(k);
    return outcome::changed;
}

// A versioned copy orders by its version; at the same version a death wins, and an alive copy
// counts only when it says something new (a node of the older protocol may announce twice
// within one microsecond). An unversioned copy is taken only from the link the stored record
// came through, where copies arrive in order.
bool node_table::replaces(const known_node& stored, const node_info& record, const network_time& version,
                          bool versioned, const link_interest* via) {
    if (!versioned) return stored.via == via && via != nullptr && stored.info != record;
    if (later(version, stored.version)) return true;
    if (!same_time(version, stored.version) || !stored.info.alive) return false;
    return !record.alive || stored.info != record;
}

bool node_table::room_for(const link_interest* via) const {
    if (via == nullptr || !via->bounded() || always_kept(via, _limits)) return true;
    if (via->nodes() >= _limits.per_link) return false;
    return via->system_user() || user_records(via) < _limits.per_user;
}

bool node_table::always_kept(const link_interest* via, const limits& l) {
    // The per-link bound holds whatever is kept.
    return via != nullptr && via->bounded() && via->nodes() < std::min(l.kept_per_link, l.per_link);
}

size_t node_table::user_records(const link_interest* via) const {
    const auto found = _per_user.find(via->user());
    return found == _per_user.end() ? 0 : found->second;
}

bool node_table::evict_oldest_dead() {
    auto oldest = _entries.end();
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (!it->second.info.alive && (oldest == _entries.end() || it->second.died < oldest->second.died)) oldest = it;
    }
    if (oldest == _entries.end()) return false;
    _entries.erase(oldest);
    return true;
}

std::vector<known_node> node_table::drop_link(const link_interest* via, clock::time_point now, bool forget) {
    std::vector<known_node> marked;
    for (auto it = _entries.begin(); it != _entries.end();) {
        known_node& k = it->second;
        if (k.via != via) {
            ++it;
            continue;
        }
        if (k.info.alive) {
            count_out(k);
            k.info.alive = false;
            k.info.in_topics.clear();
            k.info.splats.clear();
            k.info.out_topics.clear();
            k.died = now;
            k.introduction = packet();
            marked.push_back(k);
        }
        k.via = nullptr;
        it = forget ? _entries.erase(it) : std::next(it);
    }
    return marked;
}

void node_table::expire(clock::time_point now) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (!it->second.info.alive && now - it->second.died >= _limits.dead_grace) {
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
}

void node_table::count_in(known_node& k) {
    if (!k.info.alive) return;
    _all.add(k.info);
    if (!k.via) return;
    k.via->add(k.info);
    if (k.via->bounded() && !k.via->system_user()) ++_per_user[k.via->user()];
}

void node_table::count_out(known_node& k) {
    if (!k.info.alive) return;
    _all.remove(k.info);
    if (!k.via) return;
    k.via->remove(k.info);
    if (!k.via->bounded() || k.via->system_user()) return;
    auto held = _per_user.find(k.via->user());
    if (held != _per_user.end() && --held->second == 0) _per_user.erase(held);
}

} // namespace vantel
