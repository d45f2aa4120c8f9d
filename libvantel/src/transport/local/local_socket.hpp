#pragma once
// A gateway's second door for processes on its own machine: a Unix stream socket in the
// abstract namespace, named after the TCP port. It carries the very bytes a loopback TCP
// connection would, without the TCP stack on either side, which is about half of what a
// document's way through an idle controller costs. A client uses it only when its listener
// belongs to the user holding the TCP port, so taking the name first wins nobody's clients.
// With VANTEL_TCP_ONLY=1 in the environment clients always use TCP.

#include <vantel/socket_address.hpp>

#include <netinet/in.h>

namespace vantel {

// A listening, non-blocking local socket for a server bound to `address`, or -1: only a
// server on 127.0.0.1 or every address, with a port of its own, has one, and only when no
// other process holds the name.
int listen_local(const socket_address& address, unsigned backlog);

// A non-blocking socket connected to the local door of the gateway at the resolved address
// `target`, or -1 when there is none to use: `target` is not 127.0.0.1, nothing listens on the
// name, or its listener is not the TCP port's user.
int connect_local(const sockaddr_in& target);

// The same for the gateway at `address`, or -1 also when it cannot be resolved.
int connect_local(const socket_address& address);

// Lets a writer on the local socket `fd` have a few megabytes on their way, as TCP on
// loopback does.
void widen_local_buffer(int fd);

} // namespace vantel
