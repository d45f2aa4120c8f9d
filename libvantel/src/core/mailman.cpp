#include "core/mailman.hpp"

#include <vector>

namespace vantel {

void_result mailman::register_mailbox(const std::shared_ptr<mailbox>& m) {
    if (weak_from_this().expired()) {
        void_result("mailman used without a shared_ptr owning it", 0).unwrap();
    }
    std::weak_ptr<mailman> self = weak_from_this();
    const uint32_t id = m->id();
    // Holds only a weak reference and the id: the table already keeps `m` alive while it is
    // registered, and nothing here keeps either object alive beyond that.
    (void)m->set_outgoing_mail_callback([self, id](const packet& p) -> result<bool> {
        std::shared_ptr<mailman> man = self.lock();
        if (!man) return true;
        return man->send(id, p);
    });
    _table[m->topic()][id] = m;
    ++_generation;
    return true;
}

void_result mailman::unregister_mailbox(const std::shared_ptr<mailbox>& m) {
    (void)m->set_outgoing_mail_callback(mail_callback());
    auto entry = _table.find(m->topic());
    if (entry == _table.end()) return true;
    auto inbox = entry->second.find(m->id());
    if (inbox != entry->second.end() && inbox->second == m) entry->second.erase(inbox);
    if (entry->second.empty()) _table.erase(entry);
    ++_generation;
    return true;
}

// Takes the next level's two lists, and empties them again however the delivery ends, so that
// they keep no mailbox alive.
struct mailman::depth_scope {
    explicit depth_scope(mailman& m) : man(m) {
        if (man._fixed.size() < 2 * (man._depth + 1)) man._fixed.resize(2 * (man._depth + 1));
        on_topic = &man._fixed[2 * man._depth];
        on_any = &man._fixed[2 * man._depth + 1];
        ++man._depth;
    }
    ~depth_scope() {
        on_topic->clear();
        on_any->clear();
        --man._depth;
    }
    mailman& man;
    recipient_list* on_topic;
    recipient_list* on_any;
};

void_result mailman::send(uint32_t sender_id, const packet& p) {
    // Recipients may register or unregister mailboxes (even whole topic entries) while we
    // deliver, so fix the recipients first and re-check each against the live table once it
    // has changed.
    const uint64_t fixed = _generation;
    const depth_scope lists(*this);
    recipients(p.topic, sender_id, lists.on_topic);
    // A packet on "*" itself reaches the wildcard mailboxes once.
    if (p.topic != topic::any) recipients(topic::any, sender_id, lists.on_any);
    deliver(p.topic, *lists.on_topic, p, fixed);
    deliver(topic::any, *lists.on_any, p, fixed);
    return true;
}

void mailman::clear() {
    _table.clear();
    ++_generation;
}

void mailman::recipients(const vantel::topic& t, uint32_t sender_id, recipient_list* found) const {
    auto entry = _table.find(t);
    if (entry == _table.end()) return;
    for (const auto& inbox : entry->second) {
        if (inbox.first != sender_id) found->push_back(inbox.second);
    }
}

void mailman::deliver(const vantel::topic& t, const recipient_list& to, const packet& p, uint64_t fixed) {
    for (const auto& m : to) {
        if (_generation == fixed || is_registered(t, m)) m->place_incoming_mail(p).unwrap();
    }
}

bool mailman::is_registered(const vantel::topic& t, const std::shared_ptr<mailbox>& m) const {
    auto entry = _table.find(t);
    if (entry == _table.end()) return false;
    auto inbox = entry->second.find(m->id());
    return inbox != entry->second.end() && inbox->second == m;
}

} // namespace vantel
