/*
 * Runs a mailbox's callbacks: mail in either direction goes through run(), which returns the
 * callback's own result.
 */
#include "core/mailbox.hpp"

#include <atomic>

namespace vantel {

namespace {

// Ids start at 1; atomic, so mailboxes made on different threads still get different ids.
std::atomic<uint32_t> next_id{1};

} // namespace

mailbox::mailbox(const vantel::topic& t, const mail_callback& incoming, const mail_callback& outgoing)
    : _id(next_id++), _topic(t), _incoming(share(incoming)), _outgoing(share(outgoing)) {}

void_result mailbox::set_incoming_mail_callback(const mail_callback& callback) {
    // A run already under way finishes with the old callback; the next packet meets the new one.
    _incoming = share(callback);
    return true;
}

void_result mailbox::set_outgoing_mail_callback(const mail_callback& callback) {
    _outgoing = share(callback);
    return true;
}

result<bool> mailbox::place_incoming_mail(const packet& p) { return run(_incoming, p); }

result<bool> mailbox::place_outgoing_mail(const packet& p) { return run(_outgoing, p); }

mailbox::shared_callback mailbox::share(const mail_callback& callback) {
    // An empty function becomes a null pointer, the one state run() tests for.
    return callback ? std::make_shared<const mail_callback>(callback) : nullptr;
}

result<bool> mailbox::run(const shared_callback& callback, const packet& p) {
    if (!callback) return true;
    // A callback may replace itself (a recipient unregistering during delivery); the one
    // executing stays alive until it returns.
    const shared_callback running = callback;
    return (*running)(p);
}

} // namespace vantel
