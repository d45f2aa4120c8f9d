/*
 * Joins one TCP transport to the local mail system. Mail routed here leaves through the node's I/O
 * object, and packets that arrived on the transport are placed as outgoing mail when spin_update()
 * runs. The node's id is added to the path on the way out and looked for on the way in, so packets
 * do not circle.
 */
#include "remote_node.hpp"

#include "node_impl.hpp"
#include "packet.hpp"
#include "tcp_thread.hpp"
#include "tcp_transport.hpp"

#include <algorithm>
#include <cstdio>

namespace vantel {

remote_node::remote_node(node_impl* node, std::unique_ptr<tcp_transport> link, mode m, bool served)
    : mailbox(topic::any, mail_callback(), mail_callback()), _node(node), _mode(m), _served(served),
      _transport(std::move(link)) {
    (void)set_incoming_mail_callback([this](const packet& p) { return send(p); });
    (void)_node->io().add_socket(_transport.get());
}

remote_node::~remote_node() { shutdown(); }

void_result remote_node::send(const packet& p) {
    const bool wanted = _node->has_remote_subscription(p.topic.name) ||
                        (_mode == mode::full && p.topic == topic::internal);
    // Unwanted mail counts as sent, so the sender sees no failure.
    if (!wanted) return true;
    packet copy = p;
    copy.path.push_back(_node->id());
    copy.id = _node->id();
    copy.build();
    return _node->io().send(_transport.get(), copy);
}

void_result remote_node::spin_update() {
    deliver_received();
    return true;
}

void remote_node::deliver_received() {
    if (!_transport) return;
    // Delivery may run code that drops this link (a callback stopping the node).
    std::shared_ptr<remote_node> keep = shared_from_this();
    for (packet p = _node->io().next(_transport.get()); !p.empty; p = _node->io().next(_transport.get())) {
        const uint32_t self = _node->id();
        // With self 7, a packet whose path is {3, 7} is skipped and one with {3, 5} is delivered.
        if (p.id == self || std::find(p.path.begin(), p.path.end(), self) != p.path.end()) continue;
        // send() overwrites the id at each hop, so this set holds direct senders;
        // server_disconnection() marks them dead.
        _ids_heard.insert(p.id);
        (void)place_outgoing_mail(p);
        if (!_transport) return;
    }
}

void remote_node::deliver_remaining() {
    if (!_transport) return;
    _node->io().receive_remaining(_transport.get());
    deliver_received();
}

void remote_node::shutdown() {
    if (!_transport) return;
    // The I/O object works with the raw pointer, so it must let go before the transport is
    // destroyed.
    void_result removed = _node->io().remove_socket(_transport.get());
    if (removed.failure()) {
        std::printf("Warning: Failed to shutdown remote_node: %s\n", removed.message().c_str());
        std::fflush(stdout);
    }
    _transport.reset();
}

bool remote_node::connected() const { return _transport && _transport->socket() != nullptr; }

bool remote_node::uses_socket(const tcp_socket* s) const { return _transport && _transport->socket() == s; }

} // namespace vantel
