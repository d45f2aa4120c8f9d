/*
 * Wraps one stream descriptor in system calls whose failures come back as results carrying errno's
 * text and number. A descriptor handed in, including one that accept() has just obtained, goes
 * through adopt() and setup_socket(), so reads and writes on it normally return instead of
 * waiting. The descriptor is the state the calls share, and close() swaps it for -1 before
 * releasing it.
 */
#include "transport/stream_socket.hpp"

#include <vantel/log.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantel {

namespace {

int system_flags(stream_socket::comm_flags flags) {
    // MSG_PEEK leaves the bytes in the receive queue, so the next plain recv() gets them again.
    return flags == stream_socket::peek ? MSG_NOSIGNAL | MSG_PEEK : MSG_NOSIGNAL;
}

} // namespace

stream_socket::stream_socket() : _fd(-1) {}

stream_socket::stream_socket(int fd, const option<socket_address>& address) : _fd(-1) { adopt(fd, address); }

void stream_socket::adopt(int fd, const option<socket_address>& address) {
    // The old value is overwritten without being closed, which is why the socket has to be closed
    // beforehand.
    _fd = fd;
    _address = address;
    // A failure here is only logged: the descriptor stays adopted and open.
    if (setup_socket().failure()) {
        log::error("Failed to setup socket!");
    }
}

stream_socket::~stream_socket() { close(); }

void stream_socket::close() {
    // The exchange hands the descriptor to one caller only. A second close() gets -1 and returns,
    // so it cannot close a number the system has since given to something else.
    int fd = _fd.exchange(-1);
    if (fd < 0) return;
    ::close(fd);
    _address = option<socket_address>();
}

void stream_socket::reset() {
    if (!is_open()) return;
    // Lingering switched on with a time of zero makes the close drop unsent data. It has to be set
    // while the descriptor is still open.
    const linger at_once = {1, 0};
    (void)::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    close();
}

void_result stream_socket::setup_socket() {
    void_result nonblocking = set_blocking(false);
    if (nonblocking.failure()) return nonblocking;
    int on = 1;
    // A local socket has no Nagle delay to turn off.
    if (::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 && errno != EOPNOTSUPP)
        return system_failure<bool>();
    return true;
}

result<bool> stream_socket::blocking() const {
    if (!is_open()) return socket_not_open<bool>();
    int flags = ::fcntl(_fd, F_GETFL);
    if (flags < 0) return system_failure<bool>();
    return (flags & O_NONBLOCK) == 0;
}

void_result stream_socket::set_blocking(bool on) {
    if (!is_open()) return socket_not_open<bool>();
    int flags = ::fcntl(_fd, F_GETFL);
    if (flags < 0) return system_failure<bool>();
    // Changes O_NONBLOCK alone and writes the other status flags back as they were read.
    flags = on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(_fd, F_SETFL, flags) != 0) return system_failure<bool>();
    return true;
}

result<stream_socket*> stream_socket::accept() {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept(_fd, reinterpret_cast<sockaddr*>(&peer), &length);
    if (fd < 0) return system_failure<stream_socket*>();
    // A peer at the local door is on this machine and has no port.
    socket_address peer_address{"127.0.0.1", 0};
    if (peer.ss_family == AF_INET) {
        const auto& inet = reinterpret_cast<const sockaddr_in&>(peer);
        peer_address.address = inet_ntoa(inet.sin_addr);
        // Kept in network byte order: port 80 reads as 20480 on a little-endian machine.
        peer_address.port = inet.sin_port;
    }
    return new stream_socket(fd, peer_address);
}

result<uint32_t> stream_socket::send(const uint8_t* data, uint32_t length, comm_flags flags) {
    ssize_t sent = ::send(_fd, data, length, system_flags(flags));
    if (sent < 0) return system_failure<uint32_t>();
    // The count may be below `length` when the kernel has little room, and the caller then has to
    // send the rest.
    return static_cast<uint32_t>(sent);
}

result<uint32_t> stream_socket::send_pieces(const iovec* pieces, int count) {
    msghdr message{};
    // The cast is needed because msg_iov is not const; sendmsg() only reads the pieces.
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = ::sendmsg(_fd, &message, MSG_NOSIGNAL);
    if (sent < 0) return system_failure<uint32_t>();
    return static_cast<uint32_t>(sent);
}

result<uint32_t> stream_socket::recv(uint8_t* buffer, uint32_t size, comm_flags flags) {
    ssize_t received = ::recv(_fd, buffer, size, system_flags(flags));
    if (received < 0) return system_failure<uint32_t>();
    return static_cast<uint32_t>(received);
}

} // namespace vantel
