/*
 * Answers SEQPACKET clients from one background thread. The constructor binds the socket and opens
 * a wake pipe before it starts the thread; the destructor writes to that pipe, joins, and closes
 * the descriptors afterwards. The loop polls the pipe, the listener and the clients together,
 * passes one message from each ready client to the handler, then accepts at most one new
 * connection. The client list is local to the loop, and the connection count is atomic so that
 * other threads can read it.
 */
#include "seqpacket_server.hpp"
#include "socket_path.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr std::size_t MaxMessage = 64 * 1024; // longer messages are answered truncated
constexpr std::size_t MaxClients = 64;        // beyond this, new connections are closed at once

std::runtime_error failure(const std::string& what, const std::string& path, int error) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

int listen_at(const std::string& path) {
    const sockaddr_un address = socket_address(path, "socket");
    // Must come before bind, which fails on an existing path even when nobody listens there.
    clear_stale_socket(path, address, SOCK_SEQPACKET, "another simulator is listening on");
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) throw failure("cannot create a socket for", path, errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw failure("cannot listen on", path, error);
    }
    return fd;
}

} // namespace

seqpacket_server::seqpacket_server(const std::string& path, handler on_message)
    : _path(path), _on_message(std::move(on_message)), _message(MaxMessage) {
    _listener = listen_at(path);
    if (::pipe2(_wake, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(_listener);
        ::unlink(_path.c_str());
        throw failure("cannot create the wake pipe for", path, error);
    }
    // Started last: serve() uses the listener, the pipe and the message buffer at once.
    _thread = std::thread([this] { serve(); });
}

seqpacket_server::~seqpacket_server() {
    const char stop = 0;
    // Retried when a signal interrupts it: poll has no timeout, so without this byte the join
    // could wait forever.
    while (::write(_wake[1], &stop, 1) < 0 && errno == EINTR) {}
    _thread.join();
    ::close(_wake[0]);
    ::close(_wake[1]);
    ::close(_listener);
    ::unlink(_path.c_str());
}

void seqpacket_server::serve() {
    std::vector<int> clients;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{_wake[0], POLLIN, 0}, {_listener, POLLIN, 0}});
        for (int c : clients) fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        std::vector<int> kept;
        // Clients start at index 2, after the pipe and the listener. A hang-up also sets revents,
        // so answer() runs, finds the link closed and has it dropped.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents || answer(fds[i].fd))
                kept.push_back(fds[i].fd);
            else
                ::close(fds[i].fd);
        }
        clients.swap(kept);
        if (fds[1].revents & POLLIN) accept_one(clients);
        _connections = static_cast<unsigned>(clients.size());
    }
    for (int c : clients) ::close(c);
    _connections = 0;
}

void seqpacket_server::accept_one(std::vector<int>& clients) {
    const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    if (clients.size() >= MaxClients) {
        ::close(client);
        return;
    }
    clients.push_back(client);
}

bool seqpacket_server::answer(int client) {
    // With MSG_TRUNC the result is the full message length even when the buffer is shorter: 70000
    // bytes sent gives 70000 here, and the minimum below brings it back to the 65536 stored.
    const ssize_t received = ::recv(client, _message.data(), _message.size(), MSG_TRUNC);
    if (received < 0) return errno == EAGAIN || errno == EINTR;
    if (received == 0) return false; // the link closed (an empty message counts as closing)
    const std::size_t size = std::min(static_cast<std::size_t>(received), _message.size());
    const std::vector<uint8_t> reply = _on_message(_message.data(), size);
    // A link that does not read its replies would block every other link: drop it.
    return ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
        == static_cast<ssize_t>(reply.size());
}

} // namespace sim
