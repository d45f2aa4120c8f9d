/*
 * Finds the user id behind a socket and matches user ids against lists of users and groups. A Unix
 * socket answers directly through getsockopt, while an IPv4 TCP connection takes a netlink query:
 * endpoints reads the two addresses, request_for builds the query, owner_of sends it and
 * owner_in_reply picks the uid out of the answer. The listener lookup enters at request_for with a
 * fixed address. A failed lookup yields an empty option.
 */
#include "transport/peer_credentials.hpp"

#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantel {

namespace {

struct diag_request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// Both ends of the connection as this socket sees them.
bool endpoints(int fd, sockaddr_in& local, sockaddr_in& peer) {
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0
        && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 && local.sin_family == AF_INET
        && peer.sin_family == AF_INET;
}

// Asks for the one TCP socket whose own end is `own` and whose far end is `far`.
diag_request request_for(const sockaddr_in& own, const sockaddr_in& far) {
    diag_request request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // Ports and addresses are copied as they stand: sockaddr_in and the diagnostic id both hold
    // them in network byte order.
    request.body.id.idiag_sport = own.sin_port;
    request.body.id.idiag_dport = far.sin_port;
    request.body.id.idiag_src[0] = own.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = far.sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

option<uint32_t> owner_in_reply(const char* reply, ssize_t length) {
    for (auto* message = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(message, static_cast<unsigned>(length));
         message = NLMSG_NEXT(message, length)) {
        // An error answer has another type and is skipped, so a socket the kernel cannot find ends
        // as an empty result. The length check keeps the uid read below inside the message.
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        return option<uint32_t>(found->idiag_uid);
    }
    return option<uint32_t>();
}

class netlink_socket {
public:
    netlink_socket() : _fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~netlink_socket() {
        if (_fd >= 0) ::close(_fd);
    }
    netlink_socket(const netlink_socket&) = delete;
    netlink_socket& operator=(const netlink_socket&) = delete;
    int fd() const { return _fd; }

private:
    int _fd;
};

// The owner of the socket `request` names.
option<uint32_t> owner_of(diag_request request) {
    netlink_socket diag;
    if (diag.fd() < 0) return option<uint32_t>();
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return option<uint32_t>();
    alignas(nlmsghdr) char reply[8192];
    ssize_t length;
    do {
        length = ::recv(diag.fd(), reply, sizeof reply, 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) return option<uint32_t>();
    return owner_in_reply(reply, length);
}

option<uint32_t> loopback_tcp_peer_uid(int fd) {
    sockaddr_in local{}, peer{};
    if (!endpoints(fd, local, peer)) return option<uint32_t>();
    // The ends are swapped, because the peer's socket sees them the other way round. With local
    // port 4000 and peer port 50000, the query names the socket whose own port is 50000;
    // unswapped, it would return the owner of `fd` itself.
    return owner_of(request_for(peer, local));
}

} // namespace

option<uint32_t> peer_uid(int fd) {
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) return option<uint32_t>();
    if (own.ss_family != AF_UNIX) return loopback_tcp_peer_uid(fd);
    ucred peer{};
    socklen_t peer_length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0) return option<uint32_t>();
    return option<uint32_t>(peer.uid);
}

option<uint32_t> loopback_listener_uid(uint16_t port) {
    // A listening socket has no far end, so `far` keeps address and port zero.
    sockaddr_in own{}, far{};
    own.sin_family = far.sin_family = AF_INET;
    own.sin_port = htons(port);
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return owner_of(request_for(own, far));
}

bool user_among(uint32_t uid, const std::vector<uint32_t>& users, const std::vector<uint32_t>& groups) {
    if (std::find(users.begin(), users.end(), uid) != users.end()) return true;
    if (groups.empty()) return false;
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> text(16384);
    // The strings in `entry` point into `text`, which must therefore outlive the getgrouplist
    // calls. A user missing from the database belongs to no group.
    if (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) != 0 || found == nullptr) return false;
    int count = 64;
    std::vector<gid_t> member_of(static_cast<size_t>(count));
    // A negative result means the array was too small, and `count` then holds the size needed: a
    // user in 100 groups fails with 64 and succeeds on the second call.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, member_of.data(), &count) < 0) {
        member_of.resize(static_cast<size_t>(count));
        if (::getgrouplist(entry.pw_name, entry.pw_gid, member_of.data(), &count) < 0) return false;
    }
    // Cuts off the unused zero entries, which would otherwise match group 0.
    member_of.resize(static_cast<size_t>(count));
    for (gid_t gid : member_of)
        if (std::find(groups.begin(), groups.end(), gid) != groups.end()) return true;
    return false;
}

} // namespace vantel
