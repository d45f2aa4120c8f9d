#pragma once
// A Unix socket the simulator listens on at a path: the path checked, and a socket file left
// behind by a simulator that is gone replaced, while a live one or any other file stays.

#include <sys/un.h>

#include <string>

namespace sim {

// The address of `path`; throws std::runtime_error naming `what` ("socket", "control socket")
// when the path is empty or too long.
sockaddr_un socket_address(const std::string& path, const std::string& what);

// Removes a socket file at `path` that nobody accepts `type` connections on. Throws
// std::runtime_error when `path` is another kind of file, or with `taken` followed by the
// path when a live socket is there.
void clear_stale_socket(const std::string& path, const sockaddr_un& address, int type, const std::string& taken);

} // namespace sim
