#pragma once
// In-process routing of one node: a table of registered mailboxes by topic. A packet sent
// through a registered mailbox reaches every other mailbox of its topic, then every other
// mailbox on topic::any; the sender never receives its own packet. Delivery is synchronous
// and may nest (a recipient may send). Not thread-safe; takes no locks.
//
// A mailman must be owned by a std::shared_ptr (std::make_shared): the send functions it
// installs in mailboxes refer to it weakly, so a mailbox that outlives it sends to nobody.

#include "core/mailbox.hpp"

#include <vantel/result.hpp>
#include <vantel/topic.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vantel {

class mailman : public std::enable_shared_from_this<mailman> {
public:
    mailman() = default;
    mailman(const mailman&) = delete;
    mailman& operator=(const mailman&) = delete;

    // Shares ownership of `m` until it is unregistered or the table is cleared, and installs
    // in `m` the function that sends its outgoing mail. Registering again replaces the entry.
    void_result register_mailbox(const std::shared_ptr<mailbox>& m);
    // Clears `m`'s outgoing callback and drops its entry (and its topic's, once empty).
    // Succeeds also when `m` is not registered.
    void_result unregister_mailbox(const std::shared_ptr<mailbox>& m);
    // Delivers `p` to every registered mailbox of its topic, then of topic::any, skipping the
    // mailbox `sender_id`. Mailboxes registered during the delivery are not served by it;
    // mailboxes unregistered during it are not served after that. A failed delivery aborts
    // the process through unwrap().
    void_result send(uint32_t sender_id, const packet& p);
    // Drops every entry; leaves the mailboxes' callbacks alone.
    void clear();
    // Topics that have at least one registered mailbox.
    size_t topic_count() const { return _table.size(); }

private:
    using inbox_map = std::unordered_map<uint32_t, std::shared_ptr<mailbox>>;
    using recipient_list = std::vector<std::shared_ptr<mailbox>>;
    struct depth_scope;

    void recipients(const vantel::topic& t, uint32_t sender_id, recipient_list* found) const;
    // `fixed`: the generation the recipients were taken at.
    void deliver(const vantel::topic& t, const recipient_list& to, const packet& p, uint64_t fixed);
    bool is_registered(const vantel::topic& t, const std::shared_ptr<mailbox>& m) const;

    std::unordered_map<vantel::topic, inbox_map> _table;
    // Changes with every registration and withdrawal: a delivery re-checks its recipients
    // against the table only when it changed under it.
    uint64_t _generation = 0;
    // The recipients each delivery fixed (two lists per level of nesting), kept for their
    // room so that a send allocates nothing; a deque, so a nested send leaves the outer lists
    // in place.
    std::deque<recipient_list> _fixed;
    size_t _depth = 0;
};

} // namespace vantel
