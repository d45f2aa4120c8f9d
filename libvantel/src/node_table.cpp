/*
 * Decides which copy of a node's record is kept, and keeps the subscription counts in step.
 * offer() lets replaces() judge a copy against the stored one and then applies the limits. An
 * alive record is counted out before it changes or dies, and counted in again only if still alive.
 * drop_link() leaves dead records behind unless told to forget them, and expire() or a full table
 * removes those later.
 */
#include "node_table.hpp"

#include <iterator>
#include <utility>

namespace vantel {

// Equal times are not later in either direction. A negative second count ranks high: -1 compares
// as 4294967295, later than 5.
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
        // Tested before the eviction below, so a record its link has no room for does not cost a
        // dead one its place.
        if (!room_for(via)) return outcome::refused;
        if (_entries.size() >= _limits.total && !evict_oldest_dead()) return outcome::refused;
        known_node k{std::move(record), version, versioned, via, clock::time_point()};
        count_in(_entries.emplace(k.info.id, std::move(k)).first->second);
        return outcome::changed;
    }
    known_node& k = found->second;
    if (!replaces(k, record, version, versioned, via)) return outcome::unchanged;
    // Only a revived record or one changing links takes a new place on `via`; updating an alive
    // one over the same link works even when that link is full.
    const bool moves = !k.info.alive || k.via != via;
    if (record.alive && moves && !room_for(via)) return outcome::refused;
    // Must run while `k` still holds the old topics and link, as those are what was counted.
    count_out(k);
    if (versioned) {
        k.version = version;
        k.versioned = true;
    }
    k.info = std::move(record);
    k.via = via;
    // A newer dead copy of a record already dead also lands here and restarts its grace time.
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
    // Records whose link is gone hold a null `via`, so without the null test a copy without a link
    // would match them.
    if (!versioned) return stored.via == via && via != nullptr && stored.info != record;
    if (later(version, stored.version)) return true;
    if (!same_time(version, stored.version) || !stored.info.alive) return false;
    return !record.alive || stored.info != record;
}

bool node_table::room_for(const link_interest* via) const {
    return via == nullptr || !via->bounded() || via->nodes() < _limits.per_link;
}

bool node_table::evict_oldest_dead() {
    auto oldest = _entries.end();
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (!it->second.info.alive && (oldest == _entries.end() || it->second.died < oldest->second.died)) oldest = it;
    }
    if (oldest == _entries.end()) return false;
    // No counting out is needed, since dead records are not in the counts.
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
            // Comes before `alive` is cleared, because count_out() does nothing for a dead record.
            count_out(k);
            k.info.alive = false;
            k.info.in_topics.clear();
            k.info.splats.clear();
            k.info.out_topics.clear();
            k.died = now;
            marked.push_back(k);
        }
        // Records already dead lose the pointer too, so none refers to the link after it is
        // destroyed.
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
    if (k.via) k.via->add(k.info);
}

void node_table::count_out(known_node& k) {
    if (!k.info.alive) return;
    _all.remove(k.info);
    if (k.via) k.via->remove(k.info);
}

} // namespace vantel
