#pragma once
// A node's receiver on one topic. Owned by the program through shared_ptr<subscriber>; the
// node only lists it. Dropping it ends delivery at once; it becomes a husk, receiving
// nothing more, when its node stops. Use from the thread that spins the bus.

#include <vantel/node.hpp>
#include <vantel/subscriber.hpp>
#include <vantel/topic.hpp>

#include <memory>

namespace vantel {

class mailbox;
class mailman;
class endpoint_host;

class subscriber_impl final : public subscriber {
public:
    // Enrols with `node` (which announces it), registers its mailbox with `routing` and
    // hands every packet of `t` to `callback` with `user`. An empty callback accepts
    // packets and does nothing.
    subscriber_impl(endpoint_host* node, const vantel::topic& t, const std::shared_ptr<mailman>& routing,
                    const subscriber_callback& callback, void* user);
    ~subscriber_impl();
    subscriber_impl(const subscriber_impl&) = delete;
    subscriber_impl& operator=(const subscriber_impl&) = delete;

    void set_send_packed(bool on) override { _send_packed = on; }
    bool send_packed() override { return _send_packed; }

    // Called by the node when it stops; idempotent. Announces nothing.
    void set_husk();
    bool is_husk() const { return _husk; }
    const vantel::topic& topic() const { return _topic; }

private:
    endpoint_host* _node;
    vantel::topic _topic;
    std::shared_ptr<mailman> _mailman;
    std::shared_ptr<mailbox> _mailbox;
    bool _husk = false;
    bool _send_packed = false;
};

} // namespace vantel
