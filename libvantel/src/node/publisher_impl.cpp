#include "node/publisher_impl.hpp"

#include "core/mailbox.hpp"
#include "core/mailman.hpp"
#include "core/packet.hpp"
#include "node/endpoint_host.hpp"

namespace vantel {

publisher_impl::publisher_impl(endpoint_host* node, const vantel::topic& t, const std::shared_ptr<mailman>& routing)
    : _node(node), _topic(t), _mailman(routing),
      _mailbox(std::make_shared<mailbox>(t, mail_callback(), mail_callback())) {
    _node->register_publisher(this);
    (void)_mailman->register_mailbox(_mailbox);
}

publisher_impl::~publisher_impl() { set_husk(); }

uint32_t publisher_impl::subscriber_count() { return _husk ? 0 : _node->remote_subscriber_count(_topic.name); }

void_result publisher_impl::publish(const bson& document) {
    if (_husk) return void_result("Husk", 0);
    packet p(_topic, _node->advance_time(), document, false);
    return publish(p);
}

void_result publisher_impl::publish(packet& p) {
    if (_husk) return void_result("Husk", 0);
    p.origin_id = _node->id();
    p.droppable = _droppable;
    p.build();
    // A subscriber callback may drop this publisher or stop the node during delivery;
    // the local references keep the mailbox and the routing table alive until it returns.
    std::shared_ptr<mailbox> box = _mailbox;
    std::shared_ptr<mailman> routing = _mailman;
    return box->place_outgoing_mail(p);
}

void publisher_impl::set_husk() {
    if (_husk) return;
    _node->unregister_publisher(this);
    (void)_mailman->unregister_mailbox(_mailbox);
    _mailman.reset();
    _mailbox.reset();
    _node = nullptr;
    _husk = true;
}

} // namespace vantel
