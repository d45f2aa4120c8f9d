// The node's side of discovery: its own record, announcements, received records and the
// remote subscription tally.
#include "node_impl.hpp"

#include "mailbox.hpp"
#include "packet.hpp"
#include "publisher_impl.hpp"
#include "subscriber_impl.hpp"
#include "tcp_server.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <stdexcept>

namespace vantel {

namespace {

// Compared as unsigned numbers, seconds first.
bool later(const network_time& a, const network_time& b) {
    const auto as = static_cast<uint32_t>(a.seconds), bs = static_cast<uint32_t>(b.seconds);
    if (as != bs) return as > bs;
    return static_cast<uint32_t>(a.microseconds) > static_cast<uint32_t>(b.microseconds);
}

bool valid(const network_time& t) { return t.microseconds >= 0 && t.microseconds <= 999999; }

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

void node_impl::send_info(bool all) {
    update_time();
    // Written out first: sending may run code (a subscriber on "!") that changes the table.
    std::vector<bson> records{bind(info())};
    for (const auto& known : _known) {
        if (all || known.second.alive) records.push_back(bind(known.second));
    }
    const network_time stamp = _time;
    for (const bson& record : records) {
        packet p(topic::internal, stamp, record, true);
        (void)_own_mailbox->place_outgoing_mail(p);
    }
}

result<bool> node_impl::receive_info(const packet& p) {
    update_time();
    // A stamp with impossible microseconds comes from a broken peer; it must not break the clock.
    if (valid(p.stamp) && later(p.stamp, _time)) _time = p.stamp;
    node_info record;
    try {
        record = unbind(p.msg);
    } catch (const std::invalid_argument& e) {
        // The record is incomplete (its id may not even be read): store nothing.
        std::fprintf(stderr, "Failed to unbind node info. Something is probably very wrong. (%s)\n", e.what());
        std::fflush(stderr);
        return true;
    }
    if (record.id == _id) return true;
    auto known = _known.find(record.id);
    const bool was_alive = known == _known.end() || known->second.alive;
    if (known != _known.end()) {
        untally(known->second);
        known->second = record;
    } else {
        _known.emplace(record.id, record);
    }
    tally(record);
    if (was_alive && !record.alive) report_gone(record.id);
    return true;
}

void node_impl::tally(const node_info& record) {
    for (const std::string& t : record.in_topics) ++_tally[t];
}

void node_impl::untally(const node_info& record) {
    for (const std::string& t : record.in_topics) {
        uint32_t& count = _tally[t];
        if (count > 0) --count;
    }
}

void node_impl::mark_dead(const std::set<uint32_t>& ids) {
    for (uint32_t id : ids) {
        auto known = _known.find(id);
        if (known == _known.end()) {
            std::printf("Warning: Failed to update node_info for newly dead node %u\n", id);
            continue;
        }
        std::printf("Setting node %u to dead\n", id);
        node_info& record = known->second;
        untally(record);
        record.alive = false;
        record.in_topics.clear();
        record.splats.clear();
        record.out_topics.clear();
    }
    std::fflush(stdout);
    for (uint32_t id : ids) report_gone(id);
}

void node_impl::report_gone(uint32_t id) {
    if (_node_gone) _node_gone(id);
}

void node_impl::report_unreachable() {
    if (!_links.empty()) return;
    std::vector<uint32_t> alive;
    for (const auto& known : _known)
        if (known.second.alive) alive.push_back(known.first);
    for (uint32_t id : alive) report_gone(id);
}

void node_impl::forget_known() {
    _known.clear();
    _tally.clear();
}

uint32_t node_impl::remote_subscriber_count(const std::string& topic) const {
    auto entry = _tally.find(topic);
    return entry == _tally.end() ? 0 : entry->second;
}

bool node_impl::has_remote_subscription(const std::string& topic) const { return _tally.count(topic) != 0; }

} // namespace vantel
