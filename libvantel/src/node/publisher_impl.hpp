#pragma once
// A node's sender on one topic. Owned by the program through shared_ptr<publisher>; the node
// only lists it. Becomes a husk when its node stops: it then routes nothing and publish()
// fails with "Husk". Use from the thread that spins the bus.

#include <vantel/publisher.hpp>
#include <vantel/topic.hpp>

#include <memory>

namespace vantel {

class mailbox;
class mailman;
class endpoint_host;
struct packet;

class publisher_impl final : public publisher {
public:
    // Enrols with `node` (which announces it) and registers its mailbox with `routing`.
    publisher_impl(endpoint_host* node, const vantel::topic& t, const std::shared_ptr<mailman>& routing);
    // Leaves the node's list and the routing table; announces nothing.
    ~publisher_impl();
    publisher_impl(const publisher_impl&) = delete;
    publisher_impl& operator=(const publisher_impl&) = delete;

    uint32_t subscriber_count() override;
    bool is_droppable() override { return _droppable; }
    void set_droppable(bool droppable) override { _droppable = droppable; }
    void_result publish(const bson& document) override;
    // Stamps origin and droppable flag, builds the packet and routes it synchronously.
    void_result publish(packet& p);

    // Called by the node when it stops; idempotent.
    void set_husk();
    bool is_husk() const { return _husk; }
    const vantel::topic& topic() const { return _topic; }

private:
    endpoint_host* _node;
    vantel::topic _topic;
    std::shared_ptr<mailman> _mailman;
    std::shared_ptr<mailbox> _mailbox;
    bool _droppable = false;
    bool _husk = false;
};

} // namespace vantel
