#include "transport/tcp/tcp_socket.hpp"

#include "transport/local/local_socket.hpp"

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

const char* const not_open_message = "tcp_socket not open";

template <typename T>
result<T> system_failure() {
    int error = errno;
    return result<T>(std::strerror(error), static_cast<uint32_t>(error));
}

template <typename T>
result<T> not_open() {
    return result<T>(not_open_message, 0);
}

int system_flags(tcp_socket::comm_flags flags) {
    return flags == tcp_socket::peek ? MSG_NOSIGNAL | MSG_PEEK : MSG_NOSIGNAL;
}

// errno says nothing useful after a failed host lookup, so the name goes into the message.
void_result unresolved(const socket_address& address) {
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
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        return option<sockaddr_in>();
    }
    std::memcpy(&resolved.sin_addr, entry->h_addr_list[0], sizeof resolved.sin_addr);
    return resolved;
}

tcp_socket::tcp_socket() : _fd(-1) {}

tcp_socket::tcp_socket(int fd, const option<socket_address>& address) : _fd(fd), _address(address) {
    if (setup_socket().failure()) {
        log::error("Failed to setup socket!");
    }
}

tcp_socket::~tcp_socket() { close(); }

void_result tcp_socket::open() {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_fd < 0) return system_failure<bool>();
    (void)setup_socket();
    return true;
}

void tcp_socket::close() {
    int fd = _fd.exchange(-1);
    if (fd < 0) return;
    ::close(fd);
    _address = option<socket_address>();
    _connecting = option<socket_address>();
}

void tcp_socket::reset() {
    if (!is_open()) return;
    const linger at_once = {1, 0};
    (void)::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    close();
}

void_result tcp_socket::setup_socket() {
    void_result nonblocking = set_blocking(false);
    if (nonblocking.failure()) return nonblocking;
    int on = 1;
    // A local socket has no Nagle delay to turn off.
    if (::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 && errno != EOPNOTSUPP)
        return system_failure<bool>();
    return true;
}

result<bool> tcp_socket::blocking() const {
    if (!is_open()) return not_open<bool>();
    int flags = ::fcntl(_fd, F_GETFL);
    if (flags < 0) return system_failure<bool>();
    return (flags & O_NONBLOCK) == 0;
}

void_result tcp_socket::set_blocking(bool on) {
    if (!is_open()) return not_open<bool>();
    int flags = ::fcntl(_fd, F_GETFL);
    if (flags < 0) return system_failure<bool>();
    flags = on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(_fd, F_SETFL, flags) != 0) return system_failure<bool>();
    return true;
}

void_result tcp_socket::bind(const socket_address& address) {
    if (!is_open()) return not_open<bool>();
    option<sockaddr_in> resolved = resolve(address);
    if (!resolved) return unresolved(address);
    int on = 1;
    if (::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) return system_failure<bool>();
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(&resolved.get()), sizeof(sockaddr_in)) < 0) {
        return system_failure<bool>();
    }
    _address = address;
    return true;
}

void_result tcp_socket::listen(unsigned backlog) {
    if (!is_open()) return not_open<bool>();
    if (::listen(_fd, static_cast<int>(backlog)) < 0) return system_failure<bool>();
    return true;
}

result<tcp_socket*> tcp_socket::accept() {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept(_fd, reinterpret_cast<sockaddr*>(&peer), &length);
    if (fd < 0) return system_failure<tcp_socket*>();
    // A peer at the local door is on this machine and has no port.
    socket_address peer_address{"127.0.0.1", 0};
    if (peer.ss_family == AF_INET) {
        const auto& inet = reinterpret_cast<const sockaddr_in&>(peer);
        peer_address.address = inet_ntoa(inet.sin_addr);
        peer_address.port = inet.sin_port;
    } else {
        widen_local_buffer(fd);
    }
    return new tcp_socket(fd, peer_address);
}

bool tcp_socket::connect_locally(const socket_address& address, const sockaddr_in& resolved) {
    const result<bool> was_blocking = blocking();
    const int local = connect_local(resolved);
    if (local < 0) return false;
    ::close(_fd.exchange(local));
    (void)set_blocking(was_blocking.success() && was_blocking.unwrap());
    _address = address;
    return true;
}

void_result tcp_socket::connect(const socket_address& address) {
    if (!is_open()) return not_open<bool>();
    option<sockaddr_in> resolved = resolve(address);
    if (!resolved) return unresolved(address);
    if (connect_locally(address, resolved.get())) return true;
    result<bool> was_blocking = blocking();
    (void)set_blocking(true);
    int rc = ::connect(_fd, reinterpret_cast<const sockaddr*>(&resolved.get()), sizeof(sockaddr_in));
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
    if (!is_open()) return not_open<bool>();
    option<sockaddr_in> resolved = resolve(address);
    if (!resolved) return unresolved(address);
    if (connect_locally(address, resolved.get())) return true;
    _connecting = address;
    if (::connect(_fd, reinterpret_cast<const sockaddr*>(&resolved.get()), sizeof(sockaddr_in)) == 0
        || errno == EINPROGRESS)
        return true;
    _connecting = option<socket_address>();
    return system_failure<bool>();
}

result<bool> tcp_socket::connect_done() {
    if (!is_open()) return not_open<bool>();
    if (!_connecting) return _address.has_value();
    pollfd watched = {_fd, POLLOUT, 0};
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
    const option<socket_address> target = _connecting;
    _connecting = option<socket_address>();
    // Connecting to a free port in the ephemeral range can pick that very port as the local
    // end and connect the socket to itself.
    if (connected_to_itself(_fd)) return void_result("Connected to itself: nobody listens there", ECONNREFUSED);
    _address = target;
    return true;
}

result<uint32_t> tcp_socket::send(const uint8_t* data, uint32_t length, comm_flags flags) {
    ssize_t sent = ::send(_fd, data, length, system_flags(flags));
    if (sent < 0) return system_failure<uint32_t>();
    return static_cast<uint32_t>(sent);
}

result<uint32_t> tcp_socket::send_pieces(const iovec* pieces, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = ::sendmsg(_fd, &message, MSG_NOSIGNAL);
    if (sent < 0) return system_failure<uint32_t>();
    return static_cast<uint32_t>(sent);
}

result<uint32_t> tcp_socket::recv(uint8_t* buffer, uint32_t size, comm_flags flags) {
    ssize_t received = ::recv(_fd, buffer, size, system_flags(flags));
    if (received < 0) return system_failure<uint32_t>();
    return static_cast<uint32_t>(received);
}

option<uint16_t> tcp_socket::port() const {
    if (!is_open()) return option<uint16_t>();
    sockaddr_in local;
    socklen_t length = sizeof local;
    if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &length) < 0) return option<uint16_t>();
    return local.sin_port;
}

} // namespace vantel
