#pragma once
// Who is at the other end of a connection on this machine. A local (Unix) socket carries its
// peer's credentials; loopback TCP sockets carry none, but the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) name the user owning the peer's socket, which lives on this machine.

#include <vantel/option.hpp>

#include <cstdint>
#include <vector>

namespace vantel {

// The uid owning the socket at the far end of the connected local or loopback socket `fd`;
// empty when the kernel does not know it (the peer has gone, or is not on this machine).
option<uint32_t> peer_uid(int fd);

// The uid owning the TCP socket that listens on 127.0.0.1 at `port` (bound there or to every
// address); empty when none does.
option<uint32_t> loopback_listener_uid(uint16_t port);

// Whether `uid` is one of `users`, or belongs (as primary or supplementary member, by the
// user database) to one of `groups`.
bool user_among(uint32_t uid, const std::vector<uint32_t>& users, const std::vector<uint32_t>& groups);

} // namespace vantel
