#pragma once
// One end point of in-process routing: a topic, a callback for mail arriving here and a
// callback for mail sent from here. While registered with a mailman, the outgoing slot
// belongs to the mailman (it installs its send function there). Not thread-safe.

#include "core/packet.hpp"

#include <vantel/result.hpp>
#include <vantel/topic.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace vantel {

using mail_callback = std::function<result<bool>(const packet&)>;

class mailbox {
public:
    // Either callback may be empty.
    mailbox(const vantel::topic& t, const mail_callback& incoming, const mail_callback& outgoing);
    mailbox(const mailbox&) = delete;
    mailbox& operator=(const mailbox&) = delete;

    // Unique among the live mailboxes of the process (unless four billion are made while one
    // lives), compared only inside it. Numbered in the order they are made: an address cut to
    // 32 bits is shared by two mailboxes a multiple of 4 GiB apart, and a recipient taken for
    // the sender misses its mail.
    uint32_t id() const { return _id; }
    const vantel::topic& topic() const { return _topic; }

    // Replace the stored callback (an empty one clears it); always succeed.
    void_result set_incoming_mail_callback(const mail_callback& callback);
    void_result set_outgoing_mail_callback(const mail_callback& callback);

    // Run the callback; with none set, succeed with true.
    result<bool> place_incoming_mail(const packet& p);
    result<bool> place_outgoing_mail(const packet& p);

private:
    // Shared, so that a run keeps the callback it executes alive by a count rather than a
    // copy: copying one that holds more than a pointer allocates, once per packet.
    using shared_callback = std::shared_ptr<const mail_callback>;
    static shared_callback share(const mail_callback& callback);
    static result<bool> run(const shared_callback& callback, const packet& p);

    const uint32_t _id;
    vantel::topic _topic;
    shared_callback _incoming;
    shared_callback _outgoing;
};

} // namespace vantel
