#include "mailbox.hpp"

namespace vantel {

mailbox::mailbox(const vantel::topic& t, const mail_callback& incoming, const mail_callback& outgoing)
    : _topic(t), _incoming(incoming), _outgoing(outgoing) {}

uint32_t mailbox::id() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }

void_result mailbox::set_incoming_mail_callback(const mail_callback& callback) {
    _incoming = callback;
    return true;
}

void_result mailbox::set_outgoing_mail_callback(const mail_callback& callback) {
    _outgoing = callback;
    return true;
}

result<bool> mailbox::place_incoming_mail(const packet& p) { return run(_incoming, p); }

result<bool> mailbox::place_outgoing_mail(const packet& p) { return run(_outgoing, p); }

result<bool> mailbox::run(const mail_callback& callback, const packet& p) {
    if (!callback) return true;
    // A callback may replace itself (a recipient unregistering during delivery); run a copy
    // so the one executing stays alive until it returns.
    const mail_callback running = callback;
    return running(p);
}

} // namespace vantel
