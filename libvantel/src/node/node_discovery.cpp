// The node's side of discovery: its own record, announcements, received records, and the
// dead marks of the nodes behind a link that went. A joining peer gets the whole table once;
// after that only what changed travels, each record under the version its owner gave it.
#include "node/node_impl.hpp"

#include "core/mailbox.hpp"
#include "core/packet.hpp"
#include "node/publisher_impl.hpp"
#include "node/remote_node.hpp"
#include "node/subscriber_impl.hpp"
#include "transport/stream_server.hpp"

#include <vantel/log.hpp>

#include <arpa/inet.h>

#include <cstdio>
#include <stdexcept>

namespace vantel {

namespace {

bool valid(const network_time& t) { return t.microseconds >= 0 && t.microseconds <= 999999; }

network_time one_microsecond_after(network_time t) {
    if (++t.microseconds > 999999) {
        t.microseconds = 0;
        t.seconds = static_cast<int32_t>(static_cast<uint32_t>(t.seconds) + 1u);
    }
    return t;
}

// A record packet as its owner would send it: the owner's id and the record's version.
packet record_packet(const node_info& record, const network_time& version, bool versioned) {
    packet p(topic::internal, version, bind(record), false);
    p.origin_id = versioned ? record.id : 0;
    p.build();
    return p;
}

// The owner made this copy: it says so (origin_id), or, from a node of the older protocol
// that leaves origin_id 0, the copy's first hop is the owner itself.
bool from_owner(const packet& p, uint32_t id) {
    return p.origin_id == id || (p.origin_id == 0 && !p.path.empty() && p.path.front() == id);
}

} // namespace

node_info node_impl::info() const {
    node_info own;
    own.name = _name;
    own.alive = true;
    own.id = _id;
    own.hosts = network_interfaces::interfaces();
    const option<uint16_t> port = server_port();
    if (port) {
        for (network_interface& host : own.hosts) host.port = port;
    }
    for (const subscriber_impl* s : _subscribers) own.in_topics.push_back(s->topic().name);
    for (const publisher_impl* p : _publishers) own.out_topics.push_back(p->topic().name);
    return own;
}

option<uint16_t> node_impl::server_port() const {
    if (!_server) return option<uint16_t>();
    const option<uint16_t> port = _server->port();
    if (!port) return port;
    return option<uint16_t>(ntohs(port.get()));
}

packet node_impl::own_record() {
    update_time();
    // Every announcement orders after the one before, even within one microsecond.
    if (!later(_time, _announced)) _time = one_microsecond_after(_announced);
    _announced = _time;
    return record_packet(info(), _announced, true);
}

void node_impl::announce() {
    const packet p = own_record();
    (void)_own_mailbox->place_outgoing_mail(p);
}

void node_impl::introduce(remote_node& link) {
    if (!link.carries_node_information()) return;
    // Written out first: sending can run code (a callback stopping the node) that changes the table.
    // The own record goes last: a joining node that has it knows the whole table, with no wait.
    std::vector<packet> records;
    records.reserve(_table.entries().size() + 1);
    for (const auto& entry : _table.entries()) {
        const known_node& k = entry.second;
        if (!k.info.alive) continue;
        if (k.introduction.empty) k.introduction = record_packet(k.info, k.version, k.versioned).next_hop(_id);
        records.push_back(k.introduction);
    }
    records.push_back(own_record().next_hop(_id));
    std::shared_ptr<remote_node> keep = link.shared_from_this();
    for (const packet& p : records) {
        if (!link.connected()) return;
        (void)link.send_hop(p);
    }
}

void node_impl::receive_info(const packet& p, remote_node& from) {
    update_time();
    // A stamp with impossible microseconds comes from a broken peer; it must not break the clock.
    if (valid(p.stamp) && later(p.stamp, _time)) _time = p.stamp;
    node_info record;
    try {
        record = unbind(p.msg);
    } catch (const std::invalid_argument& e) {
        // The record is incomplete (its id may not even be read): store nothing.
        log::error(std::string("Failed to unbind node info. Something is probably very wrong. (") + e.what() + ")");
        return;
    }
    if (record.id == _id) {
        // Only a peer of an older protocol relays our own record back; nobody else may send it.
        if (from.served() && p.origin_id == _id) from.report_forged(_id);
        return;
    }
    const bool versioned = from_owner(p, record.id);
    const uint32_t id = record.id;
    const bool dies = !record.alive;
    auto stored = _table.entries().find(id);
    const bool was_alive = stored != _table.entries().end() && stored->second.info.alive;
    // An alive node is spoken for by the link it was heard through; a record of it from
    // another peer is a forgery (a node that really moved is dead on its old link first).
    if (from.served() && was_alive && stored->second.via != &from.interest()) {
        from.report_forged(id);
        return;
    }
    const node_table::outcome taken =
        _table.offer(std::move(record), p.stamp, versioned, &from.interest(), node_table::clock::now());
    if (taken == node_table::outcome::refused) {
        from.report_refusal();
        return;
    }
    if (taken != node_table::outcome::changed) return;
    if (dies && was_alive) report_gone(id);
    // Only news travels on: to local subscribers of "!" and to every other link.
    (void)from.place_outgoing_mail(p);
}

void node_impl::mark_dead(const remote_node& link, bool print, bool forget) {
    const std::vector<known_node> dead = _table.drop_link(&link.interest(), node_table::clock::now(), forget);
    if (print) {
        for (const known_node& k : dead) log::info("Setting node " + std::to_string(k.info.id) + " to dead");
        for (uint32_t id : link.ids_heard()) {
            if (_table.entries().count(id) == 0 && !forget) {
                log::warning("Failed to update node_info for newly dead node " + std::to_string(id));
            }
        }
    }
    for (const known_node& k : dead) report_gone(k.info.id);
    // Sending can reach local subscribers of "!", whose callbacks may change the table.
    for (const known_node& k : dead)
        (void)_own_mailbox->place_outgoing_mail(record_packet(k.info, k.version, k.versioned));
}

void node_impl::report_gone(uint32_t id) {
    if (_node_gone) _node_gone(id);
}

bool node_impl::behind(uint32_t id, const remote_node& link) const {
    const auto found = _table.entries().find(id);
    return found != _table.entries().end() && found->second.info.alive && found->second.via == &link.interest();
}

uint32_t node_impl::remote_subscriber_count(const std::string& topic) const { return _table.all().count(topic); }

} // namespace vantel
