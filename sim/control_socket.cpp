/*
 * Serves control commands on a Unix stream socket from the caller's poll loop. The vector from
 * poll_set() is polled and passed to handle(), which accepts at most one client and feeds up to
 * 1024 bytes from each ready connection to that connection's own line splitter. Entry 0 is the
 * listener and entry i belongs to connection i - 1, so the connections must not change between the
 * two calls.
 */
#include "control_socket.hpp"
#include "src/socket_path.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// More would only mean a client that leaks connections.
constexpr std::size_t MaxConnections = 16;

// A reply that does not fit the connection's buffer means a client that does not read:
// it is dropped rather than let it stall the simulator.
bool send_line(int fd, const std::string& line) {
    const std::string out = line + "\n";
    return ::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
}

} // namespace

struct control_socket::connection {
    // The reply callback captures this, so a connection must stay at one address; unique_ptr keeps
    // it there when the vector grows.
    connection(simulator& target, int socket)
        : fd(socket), lines(target, [this](const std::string& line) { broken = broken || !send_line(fd, line); }) {}
    ~connection() { ::close(fd); }

    int fd;
    bool broken = false;
    command_lines lines;
};

control_socket::control_socket(simulator& target, std::string path) : _target(target), _path(std::move(path)) {
    const sockaddr_un address = socket_address(_path, "control socket");
    // bind() fails while a file exists at the path, so a stale one has to go first.
    clear_stale_socket(_path, address, SOCK_STREAM, "another simulator takes commands on");
    _listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (_listener < 0) throw std::runtime_error(std::string("control socket: ") + std::strerror(errno));
    if (::bind(_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(_listener, 8) != 0) {
        // A throwing constructor skips the destructor, so the listener is closed here; errno is
        // saved first because close() may change it.
        const std::string error = std::strerror(errno);
        ::close(_listener);
        throw std::runtime_error("cannot listen for commands on " + _path + ": " + error);
    }
}

control_socket::~control_socket() {
    _connections.clear();
    ::close(_listener);
    ::unlink(_path.c_str());
}

std::vector<pollfd> control_socket::poll_set() const {
    std::vector<pollfd> fds{{_listener, POLLIN, 0}};
    for (const auto& c : _connections) fds.push_back({c->fd, POLLIN, 0});
    return fds;
}

void control_socket::accept_one() {
    const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (_connections.size() >= MaxConnections) {
        send_line(fd, "error: too many control connections");
        ::close(fd);
        return;
    }
    _connections.push_back(std::make_unique<connection>(_target, fd));
}

bool control_socket::handle(const std::vector<pollfd>& polled) {
    if (!polled.empty() && polled[0].revents) accept_one();
    bool quit = false;
    // Only the connections that were polled: accept_one() may have added one after them.
    for (std::size_t i = 1; i < polled.size() && !quit; ++i) {
        if (!polled[i].revents) continue;
        connection& c = *_connections[i - 1];
        char chunk[1024];
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of stream also drops the connection, and an unfinished line goes with it without
        // being run.
        if (n <= 0)
            c.broken = true;
        else
            quit = c.lines.take(chunk, static_cast<std::size_t>(n));
    }
    // Erasing inside the loop above would shift the indexes that pair polled entries with
    // connections.
    for (auto it = _connections.begin(); it != _connections.end();)
        it = (*it)->broken ? _connections.erase(it) : it + 1;
    return quit;
}

} // namespace sim
