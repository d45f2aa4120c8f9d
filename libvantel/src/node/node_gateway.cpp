// Making and dropping the node's connections: its server (the gateway side) and its links
// to a gateway (the client side).
#include "node/node_impl.hpp"

#include "core/diagnostics.hpp"
#include "core/mailman.hpp"
#include "node/remote_node.hpp"
#include "transport/local/local_transport.hpp"
#include "transport/stream_server.hpp"
#include "transport/tcp/tcp_transport.hpp"

#include <vantel/spinner.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace vantel {

namespace {

// Every participant joins at loopback, so a node's own server never needs to be reachable
// from other machines.
const char* const own_server_host = "127.0.0.1";

// How long start() waits for the gateway to introduce itself.
constexpr auto gateway_info_timeout = std::chrono::seconds(1);

} // namespace

void_result node_impl::start(const std::string& host, uint16_t port) {
    (void)static_cast<node*>(this)->gateway(own_server_host, 0);
    void_result joined = join_vantel(host, port, false);
    if (joined.failure()) return joined;
    return await_gateway_info(_gateways.back().link.lock());
}

// Until the gateway's records are in, the node knows no remote subscription, so a publish
// right after start() would reach nobody. A gateway introduces itself with its table first
// and its own record last, so once that record is stored the whole table is. Spins the
// whole process: the gateway may be a node of this process.
void_result node_impl::await_gateway_info(const std::shared_ptr<remote_node>& link) {
    using clock = std::chrono::steady_clock;
    const auto heard_gateway = [&] {
        for (uint32_t id : link->ids_heard())
            if (known_nodes().count(id) != 0) return true;
        return false;
    };
    const auto deadline = clock::now() + gateway_info_timeout;
    while (!heard_gateway()) {
        const bool closed = !link->connected();
        if (closed || clock::now() >= deadline) {
            // Not joined: no rejoining either.
            _gateways.pop_back();
            drop_links([&](const remote_node& l) { return &l == link.get(); });
            // A gateway at its connection limit closes a newcomer as soon as it is accepted.
            if (closed) return void_result("The gateway closed the connection before introducing itself", ECONNRESET);
            return void_result("No node information from the gateway within 1 s", 0);
        }
        (void)spinner::spin_once();
        (void)spinner::wait_for_work(std::chrono::milliseconds(1));
    }
    return true;
}

void_result node_impl::gateway(const std::string& host, uint16_t port) { return start_gateway_service(host, port); }

void_result node_impl::start_gateway_service(const std::string& host, uint16_t port) {
    if (_server) (void)stop_gateway_service();
    _server = std::make_unique<stream_server>(socket_address{host, port}, _limits);
    _server->set_peek_clients(false);
    void_result opened = _server->open();
    if (opened.failure()) {
        _server.reset();
        return opened;
    }
    void_result listening = _server->add_stream_server_listener(this);
    if (listening.failure()) {
        (void)stop_gateway_service();
        return listening;
    }
    return true;
}

void_result node_impl::stop_gateway_service() {
    if (!_server) return void_result("Node not started", 0);
    // Closing the server deletes the sockets its links wrap: withdraw those links from the
    // I/O thread first so it never touches a deleted socket.
    drop_links([](const remote_node& link) { return link.served(); });
    (void)_server->remove_stream_server_listener(this);
    (void)_server->close();
    _server.reset();
    return true;
}

void_result node_impl::join_vantel(const std::string& host, uint16_t port, bool data_only) {
    const socket_address address{host, port};
    // A gateway on this machine is joined at its local door when it has one to use.
    std::unique_ptr<stream_transport> transport = std::make_unique<local_transport>(address);
    transport->set_document_timeout(_limits.document_timeout);
    if (transport->open().failure()) {
        transport = std::make_unique<tcp_transport>(address);
        transport->set_document_timeout(_limits.document_timeout);
        void_result opened = transport->open();
        if (opened.failure()) return opened;
    }
    joined_gateway joined(address);
    joined.data_only = data_only;
    joined.link = add_link(std::move(transport), data_only, false);
    _gateways.push_back(std::move(joined));
    return true;
}

bool node_impl::lose_gateway(const remote_node& link) {
    for (joined_gateway& joined : _gateways) {
        if (joined.link.lock().get() != &link) continue;
        joined.link.reset();
        joined.rejoin.lost(gateway_rejoin::clock::now());
        joined.down = true;
        return true;
    }
    return false;
}

void node_impl::rejoin_gateways() {
    std::vector<gateway_event> events;
    const auto now = gateway_rejoin::clock::now();
    for (joined_gateway& joined : _gateways) {
        if (!joined.down) continue;
        if (!joined.loss_told) {
            events.push_back(gateway_event::lost);
            joined.loss_told = true;
        }
        const std::shared_ptr<remote_node> link = joined.link.lock();
        if (link) {
            // Rejoined once the gateway has spoken: a connection it closes at once is no join.
            if (link->ids_heard().empty()) continue;
            joined.rejoin.answered();
            joined.down = joined.loss_told = false;
            events.push_back(gateway_event::rejoined);
            continue;
        }
        std::unique_ptr<stream_socket> connected = joined.rejoin.poll(now);
        if (!connected) continue;
        auto transport = std::make_unique<stream_transport>(connected.release(), true);
        transport->set_document_timeout(_limits.document_timeout);
        if (transport->open().failure()) continue;
        joined.link = add_link(std::move(transport), joined.data_only, false);
    }
    // The program's callback may run code that stops the node.
    const gateway_callback callback = _gateway_callback;
    if (callback)
        for (gateway_event event : events) callback(event);
}

std::chrono::steady_clock::time_point node_impl::due() const {
    auto earliest = std::chrono::steady_clock::time_point::max();
    const auto now = gateway_rejoin::clock::now();
    for (const joined_gateway& joined : _gateways)
        if (joined.down && joined.link.expired()) earliest = std::min(earliest, joined.rejoin.due(now));
    return earliest;
}

void_result node_impl::leave_vantel() { return true; }

void node_impl::server_connection(stream_socket* socket) {
    auto transport = std::make_unique<stream_transport>(socket, false);
    transport->set_document_timeout(_limits.document_timeout);
    if (transport->open().failure()) {
        VANTEL_LOG("Could not open tcp transport");
        return;
    }
    const std::shared_ptr<remote_node> link = add_link(std::move(transport), false, true);
    const stream_server::owner owner = _server->owner_of(socket);
    link->set_owner(owner.uid, owner.system);
}

void node_impl::server_disconnection(stream_socket* socket) {
    drop_links([socket](const remote_node& link) { return link.uses_socket(socket); }, true);
}

std::shared_ptr<remote_node> node_impl::add_link(std::unique_ptr<stream_transport> transport, bool data_only,
                                                 bool served) {
    const auto m = data_only ? remote_node::mode::data_only : remote_node::mode::full;
    auto link =
        std::make_shared<remote_node>(static_cast<link_host*>(this), *_io, _stamp, std::move(transport), m, served);
    (void)_mailman->register_mailbox(link);
    _links.push_back(link);
    introduce(*link);
    return link;
}

void_result start_waiting(node& n, const std::string& host, uint16_t port,
                          const std::function<void(const void_result&)>& waiting,
                          const std::function<bool()>& keep_trying) {
    retry_delay delay;
    void_result joined = n.start(host, port);
    if (joined.success()) return joined;
    waiting(joined);
    while (joined.failure() && keep_trying()) {
        std::this_thread::sleep_for(delay.next());
        joined = n.start(host, port);
    }
    return joined;
}

} // namespace vantel
