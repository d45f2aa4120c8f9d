#include "transport/local/local_socket.hpp"

#include "transport/peer_credentials.hpp"
#include "transport/tcp/tcp_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantel {

namespace {

// The abstract name: a leading zero byte, then text; it vanishes with its last socket, so no
// file is ever left behind.
socklen_t name_for(uint16_t port, sockaddr_un& name) {
    std::memset(&name, 0, sizeof name);
    name.sun_family = AF_UNIX;
    const std::string text = "vantel." + std::to_string(port);
    std::memcpy(name.sun_path + 1, text.data(), text.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
}

// What a writer may have on its way to the reader. The system's default (about 200 KiB)
// makes a large document a ping-pong of wake-ups; TCP on loopback grows to megabytes by
// itself. The system caps it at net.core.wmem_max.
const int local_buffer_bytes = 4 * 1024 * 1024;

bool tcp_only() {
    const char* setting = std::getenv("VANTEL_TCP_ONLY");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

bool served_at_loopback(const socket_address& address) {
    const option<sockaddr_in> resolved = resolve(address);
    return resolved
        && (resolved.get().sin_addr.s_addr == htonl(INADDR_LOOPBACK)
            || resolved.get().sin_addr.s_addr == htonl(INADDR_ANY));
}

} // namespace

void widen_local_buffer(int fd) {
    int bytes = local_buffer_bytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int listen_local(const socket_address& address, unsigned backlog) {
    if (address.port == 0 || !served_at_loopback(address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un name;
    const socklen_t length = name_for(address.port, name);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&name), length) != 0
        || ::listen(fd, static_cast<int>(backlog)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_local(const sockaddr_in& target) {
    const uint16_t port = ntohs(target.sin_port);
    if (tcp_only() || port == 0 || target.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return -1;
    // Non-blocking: a local connect completes at once or not at all (a full backlog), and TCP
    // is there for the second case.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un name;
    const socklen_t length = name_for(port, name);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&name), length) != 0) {
        ::close(fd);
        return -1;
    }
    const option<uint32_t> listener = peer_uid(fd);
    const option<uint32_t> port_owner = loopback_listener_uid(port);
    if (!listener || !port_owner || listener.get() != port_owner.get()) {
        ::close(fd);
        return -1;
    }
    widen_local_buffer(fd);
    return fd;
}

int connect_local(const socket_address& address) {
    const option<sockaddr_in> resolved = resolve(address);
    return resolved ? connect_local(resolved.get()) : -1;
}

} // namespace vantel
