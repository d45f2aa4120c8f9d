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
    // What may wait to be written to one connection, in bytes of documents and in documents.
    // A reader that falls further behind loses the droppable documents waiting for it, and
    // when a document that may not be dropped finds no room, its connection.
    uint64_t output_queue_bytes = 8 * 1024 * 1024;
    uint32_t output_queue_documents = 16384;
    // Users and groups (by number) whose local connections are admitted, besides the
    // gateway's own user; both empty admits every local connection.
    std::vector<uint32_t> allowed_users;
    std::vector<uint32_t> allowed_groups;
    // Node records kept: alive ones heard through one connection, and in all, dead ones
    // included; a dead node's record is forgotten this long after it left.
    uint32_t node_records_per_link = 1024;
    uint32_t node_records = 4096;
    std::chrono::milliseconds dead_node_grace{30000};
    // Node records one connection may deliver per second, twice as many at once; faster
    // ones wait, only the latest of each node.
    double node_record_rate = 1000;
    // Users whose connections are the system's daemons (torbank, the bridge, vantel-mqtt),
    // besides the gateway's own user. Only they may take the last `reserved_connections`
    // places, and they are not held to the per-user bounds below, so no other user can keep
    // them off the bus.
    std::vector<uint32_t> system_users;
    unsigned reserved_connections = 32;
    // What one user other than those may hold: connections, and alive node records over
    // all of its connections. Whatever the bounds, each connection keeps the records of its
    // first `node_records_kept_per_link` nodes, so a new client is always heard.
    unsigned connections_per_user = 128;
    uint32_t node_records_per_user = 1024;
    uint32_t node_records_kept_per_link = 8;
    // Bytes that documents still being received may hold over all connections (a long
    // document's buffer grows with what of it has arrived); past it, the connection with the
    // largest partial document is closed, then the next largest, until the sum is within it.
    uint64_t receive_bytes = 64ull * 1024 * 1024;
};

} // namespace vantel
