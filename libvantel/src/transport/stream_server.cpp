/*
 * Accepts connections on a TCP socket and, when one could be opened, a local socket beside it, and
 * decides who may hold them. spin_update first drops clients that have gone, then accepts from
 * whichever listening socket is readable, passing each newcomer through refusal before listeners
 * hear of it. The server owns its client sockets. _clients and _client_uids run in parallel, and
 * _per_user counts the connections of users who are not system users, so the three must change
 * together.
 */
#include "transport/stream_server.hpp"

#include "core/spinner_impl.hpp"
#include "transport/local/local_socket.hpp"
#include "transport/peer_credentials.hpp"

#include <vantel/log.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace vantel {

namespace {

// The most the kernel grants a listening socket; asking for more is cut to it silently.
unsigned system_backlog() {
    std::ifstream setting("/proc/sys/net/core/somaxconn");
    unsigned most = 0;
    if (setting >> most && most > 0) return most;
    return SOMAXCONN;
}

} // namespace

stream_server::stream_server(const socket_address& address, const gateway_limits& limits)
    : _address(address), _limits(limits) {}

stream_server::~stream_server() { close(); }

void_result stream_server::open() {
    void_result opened = _socket.open();
    if (opened.failure()) return opened;
    void_result bound = _socket.bind(_address);
    if (bound.failure()) {
        _socket.close();
        return bound;
    }
    const unsigned backlog = _limits.backlog != 0 ? _limits.backlog : system_backlog();
    void_result listening = _socket.listen(backlog);
    if (listening.failure()) {
        _socket.close();
        return listening;
    }
    // The local listener is optional: a negative descriptor leaves _local empty, and open still
    // succeeds with TCP alone.
    const int local = listen_local(_address, backlog);
    if (local >= 0) _local = std::make_unique<stream_socket>(local, _address);
    return true;
}

void_result stream_server::close() {
    // Listeners are not told of these disconnections. The lists are emptied at once, so a second
    // call, such as the destructor's after an explicit close, deletes no client twice.
    for (stream_socket* client : _clients) delete client;
    _clients.clear();
    _client_uids.clear();
    _per_user.clear();
    _local.reset();
    _socket.close();
    return true;
}

void_result stream_server::add_stream_server_listener(stream_server_listener* listener) {
    _listeners.push_back(listener);
    return true;
}

void_result stream_server::remove_stream_server_listener(stream_server_listener* listener) {
    _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), listener), _listeners.end());
    return true;
}

// A copy, so a listener may add or remove listeners while it is being told.
std::vector<stream_server_listener*> stream_server::listeners_now() const { return _listeners; }

void_result stream_server::spin_update() {
    // Dropping first frees places and per-user counts that newcomers accepted below may need.
    drop_gone_clients();
    if (spinner_impl::ref().readable(_socket.fd())) accept_new_clients(_socket);
    if (_local && spinner_impl::ref().readable(_local->fd())) accept_new_clients(*_local);
    return true;
}

// A client has gone when the I/O thread closed its socket or the peer closed in order;
// a peek finding nothing or an error keeps it, and never consumes data.
bool stream_server::has_gone(stream_socket* client) const {
    if (!client->is_open()) return true;
    if (!_peek_clients) return false;
    uint8_t byte;
    result<uint32_t> peeked = client->recv(&byte, 1, stream_socket::peek);
    return peeked && peeked.unwrap() == 0;
}

void stream_server::drop_gone_clients() {
    for (size_t i = 0; i < _clients.size();) {
        stream_socket* client = _clients[i];
        if (!has_gone(client)) {
            ++i;
            continue;
        }
        // Listeners are told while the pointer is still valid, since forget_client deletes it. The
        // index then stays put, because the next client has moved into this slot.
        for (stream_server_listener* listener : listeners_now()) listener->server_disconnection(client);
        forget_client(i);
    }
}

void stream_server::forget_client(size_t index) {
    delete _clients[index];
    _clients.erase(_clients.begin() + static_cast<std::ptrdiff_t>(index));
    const uint32_t uid = _client_uids[index];
    _client_uids.erase(_client_uids.begin() + static_cast<std::ptrdiff_t>(index));
    // System users are not counted, so a missing entry is normal. An entry that reaches zero is
    // removed, which leaves only users with open connections in the map.
    auto held = _per_user.find(uid);
    if (held != _per_user.end() && --held->second == 0) _per_user.erase(held);
}

stream_server::owner stream_server::owner_of(const stream_socket* client) const {
    for (size_t i = 0; i < _clients.size(); ++i)
        if (_clients[i] == client) return {_client_uids[i], is_system_user(_client_uids[i])};
    return {unknown_user, false};
}

bool stream_server::is_system_user(uint32_t uid) const {
    return uid == ::geteuid()
        || std::find(_limits.system_users.begin(), _limits.system_users.end(), uid) != _limits.system_users.end();
}

void stream_server::accept_new_clients(stream_socket& listening) {
    for (;;) {
        result<stream_socket*> accepted = listening.accept();
        if (accepted.failure()) {
            // Any failure ends the pass, including the ordinary one of nobody waiting; only
            // running out of descriptors, in the process (EMFILE) or the system (ENFILE), is
            // reported.
            if (accepted.code() == EMFILE || accepted.code() == ENFILE)
                report_refusal("out of file descriptors (" + accepted.message() + ")");
            return;
        }
        std::unique_ptr<stream_socket> client(accepted.unwrap());
        if (&listening == _local.get()) widen_local_buffer(client->fd());
        // Past the cap nobody is served, so the kernel need not be asked who it is.
        if (_clients.size() >= _limits.max_connections) {
            report_refusal("already serving the most connections, " + std::to_string(_limits.max_connections));
            continue;
        }
        const option<uint32_t> known = peer_uid(client->fd());
        const uint32_t uid = known ? known.get() : unknown_user;
        const std::string reason = refusal(uid);
        if (!reason.empty()) {
            report_refusal(reason);
            continue;
        }
        // Ownership passes to _clients only here; on the refusals above, the unique_ptr deletes
        // the client. The lists and the count are updated before listeners are told, so owner_of
        // already finds the new client.
        _clients.push_back(client.release());
        _client_uids.push_back(uid);
        if (!is_system_user(uid)) ++_per_user[uid];
        for (stream_server_listener* listener : listeners_now()) listener->server_connection(_clients.back());
    }
}

std::string stream_server::refusal(uint32_t uid) const {
    const bool admitted_by_default = _limits.allowed_users.empty() && _limits.allowed_groups.empty();
    if (!admitted_by_default) {
        if (uid == unknown_user) return "the connecting user is unknown";
        // The server's own user passes without being listed, but other system users must be on the
        // lists too.
        if (uid != ::geteuid() && !user_among(uid, _limits.allowed_users, _limits.allowed_groups))
            return "user " + std::to_string(uid) + " is not admitted";
    }
    if (is_system_user(uid)) return "";
    const std::string who = uid == unknown_user ? "an unknown user" : "user " + std::to_string(uid);
    // Leaves at least one place open to ordinary users: with 10 connections at most and 20
    // reserved, 9 are reserved. accept_new_clients has already turned everyone away at the cap, so
    // max_connections is at least 1 here and the subtraction cannot wrap.
    const unsigned reserved = std::min(_limits.reserved_connections, _limits.max_connections - 1);
    if (_clients.size() >= _limits.max_connections - reserved)
        return who + ": the last " + std::to_string(reserved) + " places are kept for the system's daemons";
    const auto held = _per_user.find(uid);
    if (held != _per_user.end() && held->second >= _limits.connections_per_user)
        return who + " already holds " + std::to_string(held->second) + " connections";
    return "";
}

// One line a second at most: a flood of connections must not become a flood of lines.
void stream_server::report_refusal(const std::string& reason) {
    const auto now = std::chrono::steady_clock::now();
    if (_unreported > 0 && now - _last_report < std::chrono::seconds(1)) {
        ++_unreported;
        return;
    }
    // _unreported counts the last printed refusal too, hence the minus one. After a printed line
    // it is 1; two more refusals within the second make it 3, and the next printed line says 2
    // more.
    if (_unreported > 1)
        log::warning("Refused connection: " + reason + " (and " + std::to_string(_unreported - 1)
                     + " more since the last report)");
    else
        log::warning("Refused connection: " + reason);
    _last_report = now;
    _unreported = 1;
}

} // namespace vantel
