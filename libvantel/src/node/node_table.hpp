#pragma once
// What a node knows of the others: one record per node id, with the version its owner put on
// it (the stamp of the owner's announcement), the link it was heard through and when it was
// marked dead. An older copy never replaces a newer one, so a record relayed late cannot undo
// a change. Keeps the subscription counts, of all nodes and per link, in step with the
// records, and bounds what peers can make it hold: alive records per link, records in all,
// and dead records only for a grace time.

#include "core/packet.hpp"
#include "node/link_interest.hpp"
#include "node/node_info.hpp"

#include <vantel/network_time.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace vantel {

// Bus times compared as unsigned numbers, seconds first.
bool later(const network_time& a, const network_time& b);

struct known_node {
    node_info info;
    network_time version;
    // False for a copy that a node of the older protocol repeated under its own stamp: such
    // a copy orders only after what came before it over the same link.
    bool versioned = true;
    link_interest* via = nullptr; // null once that link is gone
    std::chrono::steady_clock::time_point died;
    // The record as this node introduces it to a new link, built on the first introduction
    // after each change: a join then costs a copy per record instead of writing each anew.
    mutable packet introduction;
};

class node_table {
public:
    using clock = std::chrono::steady_clock;
    struct limits {
        size_t per_link = 1024;   // alive records heard through one link
        size_t total = 4096;      // records, dead ones included, beyond those always kept
        size_t per_user = 1024;   // alive records over the links of one user not the system's
        size_t kept_per_link = 8; // alive records of a link kept whatever the other bounds
        std::chrono::milliseconds dead_grace{30000};
        // Node information one link may deliver: a steady rate and a burst on top.
        double records_per_second = 1000;
        double record_burst = 2000;
    };
    enum class outcome { changed, unchanged, refused };

    // Takes `record` when it is newer than what is stored for its id. A dead record for an
    // unknown id is not worth keeping; a new id over a limit is refused, unless its link has
    // fewer than `kept_per_link` alive records: no one else's records can deafen a newcomer.
    // Alive records from the gateway this node joined (an unbounded link) are taken past the
    // total once no dead one is left to make room: the gateway bounds what it holds, and a
    // node that dropped some would not hear the nodes behind them.
    outcome offer(node_info record, const network_time& version, bool versioned, link_interest* via,
                  clock::time_point now);
    // Marks dead every alive record heard through `via` and forgets the link everywhere
    // (`forget`: drops those records instead); the records marked, by ascending id.
    std::vector<known_node> drop_link(const link_interest* via, clock::time_point now, bool forget = false);
    // Forgets the dead records whose grace time has passed.
    void expire(clock::time_point now);

    const std::map<uint32_t, known_node>& entries() const { return _entries; }
    // The subscriptions of every alive record.
    const link_interest& all() const { return _all; }
    const limits& bounds() const { return _limits; }
    void set_limits(const limits& l) { _limits = l; }

private:
    static bool replaces(const known_node& stored, const node_info& record, const network_time& version, bool versioned,
                         const link_interest* via);
    bool room_for(const link_interest* via) const;
    static bool always_kept(const link_interest* via, const limits& l);
    size_t user_records(const link_interest* via) const;
    bool evict_oldest_dead();
    void count_in(known_node& k);
    void count_out(known_node& k);

    std::map<uint32_t, known_node> _entries;
    link_interest _all;
    limits _limits;
    std::map<uint32_t, size_t> _per_user; // alive records of users other than the system's
};

} // namespace vantel
