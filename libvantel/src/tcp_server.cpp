#include "tcp_server.hpp"

#include <algorithm>

namespace vantel {

namespace {

const unsigned backlog = 10;

} // namespace

tcp_server::tcp_server(const socket_address& address) : _address(address) {}

tcp_server::~tcp_server() { close(); }

void_result tcp_server::open() {
    void_result opened = _socket.open();
    if (opened.failure()) return opened;
    void_result bound = _socket.bind(_address);
    if (bound.failure()) {
        _socket.close();
        return bound;
    }
    void_result listening = _socket.listen(backlog);
    if (listening.failure()) {
        _socket.close();
        return listening;
    }
    return true;
}

void_result tcp_server::close() {
    for (tcp_socket* client : _clients) delete client;
    _clients.clear();
    _socket.close();
    return true;
}

void_result tcp_server::add_tcp_server_listener(tcp_server_listener* listener) {
    _listeners.push_back(listener);
    return true;
}

void_result tcp_server::remove_tcp_server_listener(tcp_server_listener* listener) {
    _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), listener), _listeners.end());
    return true;
}

// A copy, so a listener may add or remove listeners while it is being told.
std::vector<tcp_server_listener*> tcp_server::listeners_now() const { return _listeners; }

void_result tcp_server::spin_update() {
    drop_gone_clients();
    accept_new_clients();
    return true;
}

// A client has gone when the I/O thread closed its socket or the peer closed in order;
// a peek finding nothing or an error keeps it, and never consumes data.
bool tcp_server::has_gone(tcp_socket* client) {
    if (!client->is_open()) return true;
    uint8_t byte;
    result<uint32_t> peeked = client->recv(&byte, 1, tcp_socket::peek);
    return peeked && peeked.unwrap() == 0;
}

void tcp_server::drop_gone_clients() {
    for (size_t i = 0; i < _clients.size();) {
        tcp_socket* client = _clients[i];
        if (!has_gone(client)) {
            ++i;
            continue;
        }
        // Listeners must hear of it before the delete, since they may still hold things attached
        // to the socket.
        for (tcp_server_listener* listener : listeners_now()) listener->server_disconnection(client);
        delete client;
        // The next client slides into slot i, so i stays put; advancing it here would skip that
        // client.
        _clients.erase(_clients.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void tcp_server::accept_new_clients() {
    for (;;) {
        result<tcp_socket*> accepted = _socket.accept();
        if (accepted.failure()) return;
        tcp_socket* client = accepted.unwrap();
        _clients.push_back(client);
        for (tcp_server_listener* listener : listeners_now()) listener->server_connection(client);
    }
}

} // namespace vantel
