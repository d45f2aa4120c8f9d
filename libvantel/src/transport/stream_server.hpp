#pragma once
// Listens for bus connections. On every spin it reports connections that have gone, then
// accepts new ones, telling each listener in registration order. Owns the listening socket
// and every accepted socket. Runs entirely on the spinning thread; only the I/O thread
// touches a client socket besides it (through the transport that wraps it).

#include "core/spinett.hpp"
#include "transport/stream_server_listener.hpp"
#include "transport/tcp/tcp_socket.hpp"

#include <vantel/gateway_limits.hpp>
#include <vantel/result.hpp>
#include <vantel/socket_address.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantel {

class stream_server : private spinett {
public:
    // Stores `address`; nothing listens until open(). Of `limits`, the server applies the
    // backlog, the connection cap, the places reserved for system users, the per-user cap and
    // the admitted users and groups: a connection over a cap or from a user not admitted is
    // closed as soon as it is accepted, and said so on stderr (a line per second at most).
    explicit stream_server(const socket_address& address, const gateway_limits& limits = gateway_limits());
    // Closes every socket.
    ~stream_server() override;

    // Opens, binds (with SO_REUSEADDR) and listens with the limits' backlog, and opens the
    // local door for processes on this machine where there is one. On failure the listening
    // socket is closed and the socket layer's failure returned.
    [[nodiscard]] void_result open();
    // Closes and deletes every client socket, then the listening socket. Listeners are not told.
    void_result close();
    // Not owned; a listener added twice is told twice.
    void_result add_stream_server_listener(stream_server_listener* listener);
    // Removes every entry for `listener`; succeeds also when it was not registered.
    void_result remove_stream_server_listener(stream_server_listener* listener);

    // The listening port in network byte order; empty while closed.
    option<uint16_t> port() const { return _socket.port(); }
    const tcp_socket& socket() const { return _socket; }
    size_t client_count() const { return _clients.size(); }
    // Who connected `client`, one of the server's sockets: the owning user (unknown_user when
    // the kernel did not say) and whether that user is one of the system's.
    struct owner {
        uint32_t uid;
        bool system;
    };
    static constexpr uint32_t unknown_user = 0xFFFFFFFFu;
    owner owner_of(const stream_socket* client) const;
    // Whether spin_update() peeks at clients to notice an orderly close; on at first. A node
    // turns it off: the I/O thread reading a client's socket closes it when the peer has
    // left, and a peek from this thread could meet that close.
    void set_peek_clients(bool on) { _peek_clients = on; }

private:
    void_result spin_update() override;
    wait_fds wait_fd() const override { return {_socket.fd(), _local ? _local->fd() : -1}; }
    void drop_gone_clients();
    void accept_new_clients(stream_socket& listening);
    bool has_gone(stream_socket* client) const;
    // Why a connection of `uid` may not be served; empty when it may.
    std::string refusal(uint32_t uid) const;
    bool is_system_user(uint32_t uid) const;
    void forget_client(size_t index);
    void report_refusal(const std::string& reason);
    std::vector<stream_server_listener*> listeners_now() const;

    socket_address _address;
    tcp_socket _socket;
    // The local door (local_socket.hpp), when the address has one.
    std::unique_ptr<stream_socket> _local;
    std::vector<stream_socket*> _clients;
    std::vector<uint32_t> _client_uids;     // beside _clients
    std::map<uint32_t, unsigned> _per_user; // connections of users other than the system's
    bool _peek_clients = true;
    std::vector<stream_server_listener*> _listeners;
    gateway_limits _limits;
    std::chrono::steady_clock::time_point _last_report;
    unsigned _unreported = 0;
};

} // namespace vantel
