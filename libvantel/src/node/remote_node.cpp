#include "node/remote_node.hpp"

#include "core/diagnostics.hpp"
#include "core/packet.hpp"
#include "core/spinner_impl.hpp"
#include "node/hop_stamp.hpp"
#include "node/link_host.hpp"
#include "transport/io_thread.hpp"
#include "transport/stream_transport.hpp"

#include <vantel/log.hpp>

#include <algorithm>
#include <cstdio>

namespace vantel {

namespace {

const uint32_t max_deliveries_per_pass = 1000;

} // namespace

remote_node::remote_node(link_host* node, io_thread& io, hop_stamp& stamp, std::unique_ptr<stream_transport> link,
                         mode m, bool served)
    : mailbox(topic::any, mail_callback(), mail_callback()), _node(node), _io(io), _stamp(stamp), _mode(m),
      _served(served), _transport(std::move(link)) {
    (void)set_incoming_mail_callback([this](const packet& p) { return send(p); });
    _interest.set_bounded(served);
    (void)_io.add_socket(_transport.get(), served);
    _link = _io.link_of(_transport.get());
}

remote_node::~remote_node() { shutdown(); }

void_result remote_node::send(const packet& p) {
    const bool wanted = p.topic == topic::internal ? _mode == mode::full : _interest.wants(p.topic.name);
    return wanted ? forward(p) : void_result(true);
}

void_result remote_node::forward(const packet& p) {
    const packet& hop = _stamp.of(p);
    return p.topic == topic::internal ? send_hop(hop) : _io.send(_link, hop);
}

// Node information for the peers this node serves is never urgent, and a join sends a record
// to every one of them: written at once, each would cost a system call and a wake-up of its
// reader per link and record, and hold up the documents routed in the same pass. A node's link
// to its own gateway carries its own few records, which go at once.
void_result remote_node::send_hop(const packet& hop) { return _io.send(_link, hop, !_served); }

void_result remote_node::spin_update() {
    deliver_received();
    return true;
}

record_gate::limits remote_node::gate_limits() const {
    const node_table::limits& l = _node->record_limits();
    return {l.records_per_second, l.record_burst, l.per_link};
}

std::chrono::steady_clock::time_point remote_node::due() const {
    // The clock's epoch: long past, and safe to subtract from now.
    return _more ? std::chrono::steady_clock::time_point() : _held_until;
}

// Most links of a node with many have nothing in a pass; they cost a few loads.
bool remote_node::nothing_to_deliver() const {
    return _gate.empty() && _held_until == std::chrono::steady_clock::time_point::max()
        && !io_thread::holds_unread(_link) && !io_thread::has_received(_link)
        && !spinner_impl::ref().readable(io_thread::watch_fd(_link));
}

void remote_node::deliver_received() {
    _more = false;
    if (!_transport || nothing_to_deliver()) return;
    // Delivery may run code that drops this link (a callback stopping the node).
    std::shared_ptr<remote_node> keep = shared_from_this();
    const record_gate::limits limits = gate_limits();
    const auto now = record_gate::clock::now();
    for (packet held = _gate.release(limits, now); !held.empty; held = _gate.release(limits, now)) {
        _node->receive_info(held, *this);
        if (!_transport) return;
    }
    // Read at once when the last wait saw the connection readable, or something may be left
    // from earlier; a pass delivers a bounded number, so one busy link cannot hold the others.
    // A link let go reads at once: nobody watched its socket while it was held.
    const bool let_go = _held_until != std::chrono::steady_clock::time_point::max();
    if (io_thread::held(_link, &_held_until)) return;
    _held_until = std::chrono::steady_clock::time_point::max();
    bool may_read =
        let_go || io_thread::holds_unread(_link) || spinner_impl::ref().readable(io_thread::watch_fd(_link));
    uint32_t delivered = 0;
    for (packet p = _io.take(_link, &may_read); !p.empty; p = _io.take(_link, &may_read)) {
        if (++delivered == max_deliveries_per_pass) _more = true;
        const uint32_t self = _stamp.id();
        if (p.id == self || std::find(p.path.begin(), p.path.end(), self) != p.path.end()) continue;
        _ids_heard.insert(p.id);
        if (p.topic == topic::internal) {
            // The gateway this node joined bounds its own table; only peers that joined us are held to a rate.
            if (!_served || _gate.admit(p, limits, now)) {
                _node->receive_info(p, *this);
            } else if (_gate.dropped() != 0) {
                report_refusal();
            }
        } else if (_served && !_node->behind(p.origin_id, *this)) {
            // A peer speaks only for the nodes it introduced: a document under another node's
            // id (the gateway's, torbank's) would be taken as that node's.
            report_forged(p.origin_id);
        } else {
            const io_thread::routing_scope from(_link);
            (void)place_outgoing_mail(p);
        }
        if (!_transport || _more || io_thread::held(_link, &_held_until)) return;
    }
}

void remote_node::deliver_remaining() {
    if (!_transport) return;
    _io.receive_remaining(_transport.get());
    do deliver_received();
    while (_more && _transport);
}

void remote_node::shutdown() {
    if (!_transport) return;
    if (_forged > 1)
        log::warning(std::to_string(_forged) + " documents of nodes not behind a connection were dropped from it");
    _link.reset();
    void_result removed = _io.remove_socket(_transport.get());
    if (removed.failure()) {
        log::warning("Failed to shutdown remote_node: " + removed.message());
    }
    _transport.reset();
}

void remote_node::report_refusal() {
    if (_refused) return;
    _refused = true;
    VANTEL_LOG("Node records over the limit of a link are dropped");
}

void remote_node::set_owner(uint32_t uid, bool system) {
    _interest.set_user(uid, system);
    io_thread::set_patient(_link, system);
}

void remote_node::report_forged(uint32_t origin) {
    if (_forged++ == 0)
        log::warning("Dropped a document of node " + std::to_string(origin)
                     + ", which is not behind the connection it came on (counted, said once per connection)");
}

bool remote_node::connected() const { return _transport && _transport->socket() != nullptr; }

bool remote_node::uses_socket(const stream_socket* s) const { return _transport && _transport->socket() == s; }

} // namespace vantel
