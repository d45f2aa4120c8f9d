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

void_result mailman::send(uint32_t sender_id, const packet& p) {
    // Recipients may register or unregister mailboxes (even whole topic entries) while we
    // deliver, so fix the recipients first and re-check each against the live table once it
    // has changed.
    const uint64_t fixed = _generation;
    const std::vector<std::shared_ptr<mailbox>> on_topic = recipients(p.topic, sender_id);
    // A packet on "*" itself reaches the wildcard mailboxes once.
    const std::vector<std::shared_ptr<mailbox>> on_any =
        p.topic == topic::any ? std::vector<std::shared_ptr<mailbox>>() : recipients(topic::any, sender_id);
    deliver(p.topic, on_topic, p, fixed);
    deliver(topic::any, on_any, p, fixed);
    return true;
}

void mailman::clear() {
    _table.clear();
    ++_generation;
}

std::vector<std::shared_ptr<mailbox>> mailman::recipients(const vantel::topic& t, uint32_t sender_id) const {
    std::vector<std::shared_ptr<mailbox>> found;
    auto entry = _table.find(t);
    if (entry == _table.end()) return found;
    found.reserve(entry->second.size());
    for (const auto& inbox : entry->second) {
        if (inbox.first != sender_id) found.push_back(inbox.second);
    }
    return found;
}

void mailman::deliver(const vantel::topic& t, const std::vector<std::shared_ptr<mailbox>>& to, const packet& p,
                      uint64_t fixed) {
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
