#pragma once
// What a gateway grants its peers, so that no local process, however it behaves, can take
// the bus from the others. The defaults suit a robot's bus; vanteld offers each as an option.

#include <chrono>
#include <cstdint>
#include <vector>

namespace vantel {

struct gateway_limits {
    // Connections the kernel may hold before they are accepted; 0 takes the system's
    // maximum (net.core.somaxconn).
    unsigned backlog = 0;
    // Connections served at once; one more is closed as soon as it is accepted.
    unsigned max_connections = 512;
    // A connection must deliver a whole document this long after it was accepted and after
    // the first byte of each further document, or it is closed: a peer that trickles bytes
    // (or sends none) holds nothing for long.
    std::chrono::milliseconds document_timeout{5000};
    // Users and groups (by number) whose local connections are admitted, besides the
    // gateway's own user; both empty admits every local connection.
    std::vector<uint32_t> allowed_users;
    std::vector<uint32_t> allowed_groups;
};

} // namespace vantel
