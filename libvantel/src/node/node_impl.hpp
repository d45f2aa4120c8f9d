#pragma once
// The node behind vantel::node: owns the process's routing table, its I/O thread, its links
// to other processes, its optional server, its view of the other nodes and the bus clock.
// Takes no locks: every call, including the spinner's, comes from one thread at a time; the
// I/O thread is reached only through io_thread's synchronised operations.

#include "core/packet.hpp"
#include "core/spinett.hpp"
#include "node/endpoint_host.hpp"
#include "node/gateway_rejoin.hpp"
#include "node/hop_stamp.hpp"
#include "node/link_host.hpp"
#include "node/node_info.hpp"
#include "node/node_table.hpp"
#include "transport/stream_server_listener.hpp"

#include <vantel/network_time.hpp>
#include <vantel/node.hpp>
#include <vantel/option.hpp>
#include <vantel/socket_address.hpp>

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vantel {

class mailbox;
class mailman;
class publisher_impl;
class remote_node;
class subscriber_impl;
class stream_server;
class stream_socket;
class io_thread;
class stream_transport;

class node_impl : public node,
                  private endpoint_host,
                  private link_host,
                  private stream_server_listener,
                  private spinett {
public:
    // Prints "NODE ID: <id>" and starts the I/O thread; the spinner first spins the node in
    // the pass after this one.
    explicit node_impl(const std::string& name);
    // Ends the I/O thread, then stops the node.
    virtual ~node_impl();
    node_impl(const node_impl&) = delete;
    node_impl& operator=(const node_impl&) = delete;

    // Runs a server of its own on a free loopback port, then joins host:port; the outcome is
    // that of joining.
    void_result start(const std::string& host, uint16_t port) override;
    void_result gateway(const std::string& host, uint16_t port) override;
    // Closes the server, turns every endpoint into a husk and drops every link. The I/O
    // thread and the known-node table stay. Always succeeds.
    void_result stop() override;
    const std::string& name() const override { return _name; }
    result<bson> call(const std::string& topic, const bson& request) override;
    std::shared_ptr<service_impl> advertise_service(const std::string& topic, const service_handler& handler) override;
    std::shared_ptr<publisher> advertise(const std::string& topic) override;
    std::shared_ptr<subscriber> subscribe(const std::string& topic, const subscriber_callback& callback,
                                          void* user) override;
    uint16_t sleep_time() override;
    uint32_t out_queue_count() override;
    uint32_t in_queue_count() override;
    void set_auto_exit(bool on) override { _auto_exit = on; }
    bool auto_exit() override { return _auto_exit; }
    void set_node_gone_callback(const node_gone_callback& callback) override { _node_gone = callback; }
    void set_gateway_callback(const gateway_callback& callback) override { _gateway_callback = callback; }
    void set_gateway_limits(const gateway_limits& limits) override;

    // Server side: listen on host:port, replacing any earlier server.
    void_result start_gateway_service(const std::string& host, uint16_t port);
    // Fails with "Node not started" when there is no server.
    void_result stop_gateway_service();
    // Client side: one more link, to host:port; `data_only` picks the link mode. The link is
    // made again whenever it is lost, until stop().
    void_result join_vantel(const std::string& host, uint16_t port, bool data_only);
    // Links are dropped by stop(); this only succeeds.
    void_result leave_vantel();

    // Endpoint bookkeeping, called by the endpoints. Registering announces the node.
    void register_publisher(publisher_impl* p) override;
    void register_subscriber(subscriber_impl* s) override;
    void unregister_publisher(publisher_impl* p) override;
    void unregister_subscriber(subscriber_impl* s) override;

    // Discovery. The own record; announcing it to every link (a change of the node's
    // endpoints); introducing the node to a new link (its own record and the whole table).
    node_info info() const;
    void announce();
    void introduce(remote_node& link);
    // Marks dead the nodes heard through `link`, which has left the routing, reports each as
    // gone and tells the remaining links; `print` writes "Setting node <id> to dead" for each;
    // `forget` drops their records instead of keeping them for the grace time.
    void mark_dead(const remote_node& link, bool print, bool forget);
    // Subscriptions that alive remote nodes announced for `topic`.
    uint32_t remote_subscriber_count(const std::string& topic) const override;
    // Whether `id` is an alive node whose record came through `link`.
    bool behind(uint32_t id, const remote_node& link) const override;
    // Node information arriving over `from` (its rate already limited by the link).
    void receive_info(const packet& p, remote_node& from) override;
    const node_table::limits& record_limits() const override { return _table.bounds(); }
    void set_record_limits(const node_table::limits& l) { _table.set_limits(l); }

    // Advances the bus clock by the wall-clock time since its last update.
    void update_time();
    const network_time& advance_time() override {
        update_time();
        return _time;
    }
    const network_time& time() const { return _time; }
    uint32_t id() const override { return _id; }
    io_thread& io() { return *_io; }

    // Read-only views, for diagnostics and tests.
    const std::map<uint32_t, known_node>& known_nodes() const { return _table.entries(); }
    const std::vector<std::shared_ptr<remote_node>>& links() const { return _links; }
    // The port the server listens on, in host byte order; empty without a server.
    option<uint16_t> server_port() const;

private:
    void server_connection(stream_socket* socket) override;
    void server_disconnection(stream_socket* socket) override;
    void_result spin_update() override;
    // The earliest rejoin step due.
    std::chrono::steady_clock::time_point due() const override;

    // The own record under a version later than every earlier one.
    packet own_record();
    // Withdrawing an endpoint announces the change; a local "!" subscriber that throws then
    // has nobody to tell.
    void announce_quietly();
    // Appends `endpoint` to `list` and announces; withdraws it again if announcing throws.
    template <typename T>
    void enrol(std::vector<T*>& list, T* endpoint);
    // Registers a link on `transport` and introduces the node over it.
    std::shared_ptr<remote_node> add_link(std::unique_ptr<stream_transport> transport, bool data_only, bool served);
    // Starts rejoining when `link` was to a gateway this node joined; false for other links.
    bool lose_gateway(const remote_node& link);
    // Moves the rejoin attempts on, then tells the program what changed.
    void rejoin_gateways();
    // Waits for the gateway's records on a link just joined (see start()).
    void_result await_gateway_info(const std::shared_ptr<remote_node>& link);
    // Drops the links `drop` selects, keeping the order of the rest, and marks the nodes
    // behind each dead. With `deliver`, what each has received is placed into the routing
    // first, so the last documents of a peer that left still reach their subscribers.
    void drop_links(const std::function<bool(const remote_node&)>& drop, bool deliver = false);
    void report_gone(uint32_t id);

    std::string _name;
    std::shared_ptr<mailman> _mailman;
    std::shared_ptr<mailbox> _own_mailbox;
    std::unique_ptr<stream_server> _server;
    std::vector<std::shared_ptr<remote_node>> _links;
    std::vector<subscriber_impl*> _subscribers;
    std::vector<publisher_impl*> _publishers;
    uint32_t _id = 0;
    node_table _table;
    // What the links send, stamped with this node.
    hop_stamp _stamp;
    network_time _time;
    network_time _announced; // version of the last own record
    std::chrono::steady_clock::time_point _next_expiry;
    timeval _last_clock{};
    // A gateway joined with join_vantel(): linked, or being rejoined.
    struct joined_gateway {
        explicit joined_gateway(const socket_address& address) : rejoin(address) {}
        gateway_rejoin rejoin;
        bool data_only = false;
        std::weak_ptr<remote_node> link; // expired while no connection is up
        bool down = false;               // lost, and no gateway has answered on a new link yet
        bool loss_told = false;          // the program has heard of the loss
    };

    std::unique_ptr<io_thread> _io;
    bool _auto_exit = false;
    node_gone_callback _node_gone;
    std::vector<joined_gateway> _gateways;
    gateway_callback _gateway_callback;
    gateway_limits _limits;
};

} // namespace vantel
