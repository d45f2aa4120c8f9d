#include "node/node_impl.hpp"

#include "core/mailbox.hpp"
#include "core/mailman.hpp"
#include "node/publisher_impl.hpp"
#include "node/remote_node.hpp"
#include "node/subscriber_impl.hpp"
#include "transport/io_thread.hpp"
#include "transport/receive_budget.hpp"
#include "transport/stream_server.hpp"

#include <vantel/log.hpp>
#include <vantel/service.hpp>
#include <vantel/spinner.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace vantel {

namespace {

template <typename T>
void remove_all(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

std::shared_ptr<node> node::create_node(const std::string& name) {
    return std::shared_ptr<node>(new node_impl(name), [](node* n) { delete static_cast<node_impl*>(n); });
}

node_impl::node_impl(const std::string& name)
    : _name(name), _mailman(std::make_shared<mailman>()),
      _own_mailbox(std::make_shared<mailbox>(topic::internal, mail_callback(), mail_callback())),
      _id(static_cast<uint32_t>(std::hash<std::string>()(name))),
      _io(std::make_unique<io_thread>(io_thread::reader::application)) {
    // Node information from links is taken by the links themselves (node_discovery.cpp); this
    // mailbox only sends the node's own.
    gettimeofday(&_last_clock, nullptr);
    // The name alone would give two nodes of one name the same id; so would a draw seeded
    // from the clock for processes started together, and one of them would go unheard. The
    // device's draw leaves the program's own rand() sequence alone.
    _id ^= std::random_device()();
    log::debug("NODE ID: " + std::to_string(_id));
    _stamp = hop_stamp(_id);
    (void)_mailman->register_mailbox(_own_mailbox);
}

node_impl::~node_impl() {
    _io->exit();
    (void)stop();
    (void)_mailman->unregister_mailbox(_own_mailbox);
}

result<bson> node_impl::call(const std::string&, const bson&) { return result<bson>("NYI", 0); }

std::shared_ptr<service_impl> node_impl::advertise_service(const std::string& topic, const service_handler& handler) {
    return std::make_shared<service_impl>(this, topic, handler);
}

std::shared_ptr<publisher> node_impl::advertise(const std::string& topic) {
    return std::make_shared<publisher_impl>(static_cast<endpoint_host*>(this), vantel::topic(topic), _mailman);
}

std::shared_ptr<subscriber> node_impl::subscribe(const std::string& topic, const subscriber_callback& callback,
                                                 void* user) {
    return std::make_shared<subscriber_impl>(static_cast<endpoint_host*>(this), vantel::topic(topic), _mailman,
                                             callback, user);
}

uint16_t node_impl::sleep_time() { return _io->sleep_time(); }
uint32_t node_impl::out_queue_count() { return _io->out_queue_count(); }
uint32_t node_impl::in_queue_count() { return _io->in_queue_count(); }

// The announcement reaches local subscribers of "!"; if one throws, the endpoint's
// constructor fails and the list must not keep a pointer to it.
template <typename T>
void node_impl::enrol(std::vector<T*>& list, T* endpoint) {
    remove_all(list, endpoint);
    list.push_back(endpoint);
    try {
        announce();
    } catch (...) {
        remove_all(list, endpoint);
        throw;
    }
}

void node_impl::register_publisher(publisher_impl* p) { enrol(_publishers, p); }

void node_impl::register_subscriber(subscriber_impl* s) { enrol(_subscribers, s); }

void node_impl::unregister_publisher(publisher_impl* p) {
    remove_all(_publishers, p);
    announce_quietly();
}

void node_impl::unregister_subscriber(subscriber_impl* s) {
    remove_all(_subscribers, s);
    announce_quietly();
}

void node_impl::announce_quietly() {
    try {
        announce();
    } catch (...) {}
}

void node_impl::update_time() {
    timeval now;
    gettimeofday(&now, nullptr);
    int64_t seconds = static_cast<int64_t>(now.tv_sec) - _last_clock.tv_sec;
    int64_t micros = static_cast<int64_t>(now.tv_usec) - _last_clock.tv_usec;
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    _last_clock = now;
    // A wall clock set back must not move the bus clock back.
    if (seconds < 0) return;
    _time.microseconds += static_cast<int32_t>(micros);
    if (_time.microseconds > 999999) {
        _time.microseconds -= 1000000;
        seconds += 1;
    }
    // Seconds wrap as the unsigned number they are compared as: a peer may have moved the
    // clock to any 32-bit value, and signed overflow would be undefined.
    _time.seconds = static_cast<int32_t>(static_cast<uint32_t>(_time.seconds) + static_cast<uint32_t>(seconds));
}

void node_impl::set_gateway_limits(const gateway_limits& limits) {
    _limits = limits;
    node_table::limits records;
    records.per_link = limits.node_records_per_link;
    records.total = limits.node_records;
    records.per_user = limits.node_records_per_user;
    records.kept_per_link = limits.node_records_kept_per_link;
    records.dead_grace = limits.dead_node_grace;
    records.records_per_second = limits.node_record_rate;
    records.record_burst = 2 * limits.node_record_rate;
    _table.set_limits(records);
    _io->set_queue_limits(limits.output_queue_bytes, limits.output_queue_documents);
    receive_budget::ref().set_bound(limits.receive_bytes);
}

void_result node_impl::spin_update() {
    drop_links([](const remote_node& link) { return !link.connected(); }, true);
    const auto now = std::chrono::steady_clock::now();
    if (now >= _next_expiry) {
        _table.expire(now);
        _next_expiry = now + std::chrono::seconds(1);
    }
    rejoin_gateways();
    if (_auto_exit && should_exit()) {
        log::notice("Vantel is auto-exiting");
        delete this;
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
    }
    return true;
}

void_result node_impl::stop() {
    _gateways.clear();
    (void)stop_gateway_service();
    (void)leave_vantel();
    _mailman->clear();
    // Each endpoint leaves its list as it becomes a husk, also those made meanwhile.
    while (!_publishers.empty()) _publishers.front()->set_husk();
    while (!_subscribers.empty()) _subscribers.front()->set_husk();
    std::vector<std::shared_ptr<remote_node>> links;
    links.swap(_links);
    for (const auto& link : links) {
        link->shutdown();
        // Clears the send function the mailman installed.
        (void)_mailman->unregister_mailbox(link);
        // A stopping node tells nobody; its records only lose their link.
        (void)_table.drop_link(&link->interest(), node_table::clock::now());
    }
    return true;
}

void node_impl::drop_links(const std::function<bool(const remote_node&)>& drop, bool deliver) {
    std::vector<std::shared_ptr<remote_node>> gone;
    for (const auto& link : _links)
        if (drop(*link)) gone.push_back(link);
    for (const auto& link : gone) {
        // Delivery runs callbacks, which may change the list; the link is held meanwhile.
        if (deliver) link->deliver_remaining();
        const auto it = std::find(_links.begin(), _links.end(), link);
        if (it == _links.end()) continue; // already dropped by a callback (a stop)
        (void)_mailman->unregister_mailbox(link);
        _links.erase(it);
        // A gateway this node joined taught it every node behind it; a restarted gateway must
        // not hear of nodes that may be gone, so those are forgotten.
        const bool joined = lose_gateway(*link);
        mark_dead(*link, link->served(), joined);
    }
}

} // namespace vantel
