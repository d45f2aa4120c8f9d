// Making and dropping the node's connections: its server (the gateway side) and its links
// to a gateway (the client side).
#include "node_impl.hpp"

#include "diagnostics.hpp"
#include "mailman.hpp"
#include "remote_node.hpp"
#include "tcp_server.hpp"
#include "tcp_transport.hpp"

namespace vantel {

namespace {

// Every participant joins at loopback, so a node's own server never needs to be reachable
// from other machines.
const char* const own_server_host = "127.0.0.1";

} // namespace

void_result node_impl::start(const std::string& host, uint16_t port) {
    (void)static_cast<node*>(this)->gateway(own_server_host, 0);
    return join_vantel(host, port, false);
}

void_result node_impl::gateway(const std::string& host, uint16_t port) { return start_gateway_service(host, port); }

void_result node_impl::start_gateway_service(const std::string& host, uint16_t port) {
    if (_server) (void)stop_gateway_service();
    _server = std::make_unique<tcp_server>(socket_address{host, port});
    void_result opened = _server->open();
    if (opened.failure()) {
        _server.reset();
        return opened;
    }
    void_result listening = _server->add_tcp_server_listener(this);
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
    (void)_server->remove_tcp_server_listener(this);
    (void)_server->close();
    _server.reset();
    return true;
}

void_result node_impl::join_vantel(const std::string& host, uint16_t port, bool data_only) {
    auto transport = std::make_unique<tcp_transport>(socket_address{host, port});
    void_result opened = transport->open();
    if (opened.failure()) return opened;
    add_link(std::move(transport), data_only, false);
    return true;
}

void_result node_impl::leave_vantel() { return true; }

void node_impl::server_connection(tcp_socket* socket) {
    auto transport = std::make_unique<tcp_transport>(socket, false);
    if (transport->open().failure()) {
        VANTEL_LOG("Could not open tcp transport");
        return;
    }
    add_link(std::move(transport), false, true);
}

void node_impl::server_disconnection(tcp_socket* socket) {
    drop_links([socket](const remote_node& link) { return link.uses_socket(socket); }, true,
               [this](const remote_node& link) { mark_dead(link.ids_heard()); });
    send_info(true);
}

void node_impl::add_link(std::unique_ptr<tcp_transport> transport, bool data_only, bool served) {
    const auto m = data_only ? remote_node::mode::data_only : remote_node::mode::full;
    auto link = std::make_shared<remote_node>(this, std::move(transport), m, served);
    (void)_mailman->register_mailbox(link);
    _links.push_back(link);
    send_info(false);
}

} // namespace vantel
