#include "mailman.hpp"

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
    return true;
}

void_result mailman::unregister_mailbox(const std::shared_ptr<mailbox>& m) {
    (void)m->set_outgoing_mail_callback(mail_callback());
    auto entry = _table.find(m->topic());
    if (entry == _table.end()) return true;
    auto inbox = entry->second.find(m->id());
    // Ids are truncated addresses: remove only this very mailbox.
    if (inbox != entry->second.end() && inbox->second == m) entry->second.erase(inbox);
    if (entry->second.empty()) _table.erase(entry);
    return true;
}

void_result mailman::send(uint32_t sender_id, const packet& p) {
    deliver(p.topic, sender_id, p);
    // A packet on "*" itself has already reached the wildcard mailboxes.
    if (p.topic != topic::any) deliver(topic::any, sender_id, p);
    return true;
}

void mailman::clear() { _table.clear(); }

void mailman::deliver(const vantel::topic& t, uint32_t sender_id, const packet& p) {
    auto entry = _table.find(t);
    if (entry == _table.end()) return;
    // Recipients may register or unregister mailboxes (even the table entry) while we walk,
    // so walk a snapshot and re-check each one against the live table.
    std::vector<std::shared_ptr<mailbox>> recipients;
    recipients.reserve(entry->second.size());
    for (const auto& inbox : entry->second) {
        if (inbox.first != sender_id) recipients.push_back(inbox.second);
    }
    for (const auto& m : recipients) {
        if (is_registered(t, m)) m->place_incoming_mail(p).unwrap();
    }
}

bool mailman::is_registered(const vantel::topic& t, const std::shared_ptr<mailbox>& m) const {
    auto entry = _table.find(t);
    if (entry == _table.end()) return false;
    auto inbox = entry->second.find(m->id());
    return inbox != entry->second.end() && inbox->second == m;
}

} // namespace vantel
