/*
 * Creates IPv4 TCP sockets and binds, listens on or connects them, after open() has made the
 * descriptor. There are two ways to connect: connect() waits for the outcome, while
 * start_connect() stores the target in _connecting and connect_done() is called until it gives
 * true or a failure. The remembered address is set only when a bind or connect has succeeded.
 */
#include "transport/tcp/tcp_socket.hpp"

#include <vantel/log.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantel {

namespace {

// errno says nothing useful after a failed host lookup, so the name goes into the message.
void_result unresolved(const socket_address& address) {
    // Read first, since building the message may change errno.
    int error = errno;
    return void_result("Could not resolve host '" + address.address + "'", static_cast<uint32_t>(error));
}

bool connected_to_itself(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) < 0
        || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) < 0)
        return false;
    return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

} // namespace

option<sockaddr_in> resolve(const socket_address& address) {
    sockaddr_in resolved;
    std::memset(&resolved, 0, sizeof resolved);
    resolved.sin_family = AF_INET;
    // Takes the port in host byte order, whereas port() returns network order, so a value from
    // there must be converted before it is used here.
    resolved.sin_port = htons(address.port);
    if (address.address.empty()) {
        resolved.sin_addr.s_addr = htonl(INADDR_ANY);
        return resolved;
    }
    in_addr_t dotted = inet_addr(address.address.c_str());
    if (dotted != INADDR_NONE) {
        resolved.sin_addr.s_addr = dotted;
        return resolved;
    }
    hostent* entry = gethostbyname(address.address.c_str());
    // Only the first address is used, and the family check ensures it has the four bytes copied
    // below.
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        return option<sockaddr_in>();
    }
    std::memcpy(&resolved.sin_addr, entry->h_addr_list[0], sizeof resolved.sin_addr);
    return resolved;
}

void_result tcp_socket::open() {
    // Forgets a connect left unfinished on an earlier descriptor, which connect_done() would
    // otherwise look for on the new one.
    _connecting = option<socket_address>();
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_fd < 0) return system_failure<bool>();
    (void)setup_socket();
    return true;
}

void_result tcp_socket::bind(const socket_address& address) {
    if (!is_open()) return socket_not_open<bool>();
    option<sockaddr_in> resolved = resolve(address);
    if (!resolved) return unresolved(address);
    int on = 1;
    // Has to precede bind() to count; it lets a restarted server take its port while old
    // connections are still in TIME_WAIT.
    if (::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) return system_failure<bool>();
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(&resolved.get()), sizeof(sockaddr_in)) < 0) {
        return system_failure<bool>();
    }
    // This is the address as given: after binding port 0 it still says 0, and port() tells which
    // one the system chose.
    _address = address;
    return true;
}

void_result tcp_socket::listen(unsigned backlog) {
    if (!is_open()) return socket_not_open<bool>();
    if (::listen(_fd, static_cast<int>(backlog)) < 0) return system_failure<bool>();
    return true;
}

void_result tcp_socket::connect(const socket_address& address) {
    if (!is_open()) return socket_not_open<bool>();
    option<sockaddr_in> resolved = resolve(address);
    if (!resolved) return unresolved(address);
    result<bool> was_blocking = blocking();
    (void)set_blocking(true);
    int rc = ::connect(_fd, reinterpret_cast<const sockaddr*>(&resolved.get()), sizeof(sockaddr_in));
    // Saved because restoring the mode makes further system calls that may overwrite errno; it is
    // put back below for system_failure() to read.
    int error = errno;
    (void)set_blocking(was_blocking.success() && was_blocking.unwrap());
    if (rc < 0) {
        errno = error;
        return system_failure<bool>();
    }
    _address = address;
    return true;
}

void_result tcp_socket::start_connect(const socket_address& address) {
    if (!is_open()) return socket_not_open<bool>();
    option<sockaddr_in> resolved = resolve(address);
    if (!resolved) return unresolved(address);
    // Kept even when the connect succeeds at once, so that connect_done() checks and finishes both
    // cases in the same way.
    _connecting = address;
    if (::connect(_fd, reinterpret_cast<const sockaddr*>(&resolved.get()), sizeof(sockaddr_in)) == 0
        || errno == EINPROGRESS)
        return true;
    _connecting = option<socket_address>();
    return system_failure<bool>();
}

result<bool> tcp_socket::connect_done() {
    if (!is_open()) return socket_not_open<bool>();
    // With no connect pending, the answer is whether an address is remembered: true again after a
    // success. A failure is reported once, so the caller must act on it then.
    if (!_connecting) return _address.has_value();
    pollfd watched = {_fd, POLLOUT, 0};
    // A timeout of zero only looks. The socket turns writable when the handshake ends either way,
    // so SO_ERROR below tells success from refusal.
    int ready = ::poll(&watched, 1, 0);
    if (ready < 0 && errno != EINTR) return system_failure<bool>();
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return system_failure<bool>();
    if (error != 0) {
        _connecting = option<socket_address>();
        errno = error;
        return system_failure<bool>();
    }
    // Copied because _connecting is cleared before the last check, which ends the attempt whatever
    // that check finds.
    const option<socket_address> target = _connecting;
    _connecting = option<socket_address>();
    // Connecting to a free port in the ephemeral range can pick that very port as the local
    // end and connect the socket to itself.
    if (connected_to_itself(_fd)) return void_result("Connected to itself: nobody listens there", ECONNREFUSED);
    _address = target;
    return true;
}

option<uint16_t> tcp_socket::port() const {
    if (!is_open()) return option<uint16_t>();
    sockaddr_in local;
    socklen_t length = sizeof local;
    if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &length) < 0) return option<uint16_t>();
    return local.sin_port;
}

} // namespace vantel
