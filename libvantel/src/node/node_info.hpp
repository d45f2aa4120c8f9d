#pragma once
// What one node tells the others about itself: its name, whether it is alive, its machine's
// interfaces and the topics it subscribes to and publishes. Travels as the message document
// of packets on topic::internal.

#include "transport/network_interface.hpp"

#include <vantel/bson.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantel {

// A record this system never makes itself; kept and passed on as received.
struct splat_info {
    uint32_t node_id = 0;
    std::string topic;
    uint32_t size = 0;
};

struct node_info {
    std::string name;
    bool alive = false;
    uint32_t id = 0;
    std::vector<network_interface> hosts;
    std::vector<std::string> in_topics; // one entry per subscriber, duplicates kept
    std::vector<splat_info> splats;
    std::vector<std::string> out_topics; // one entry per publisher
};

// Same content, field by field.
bool operator==(const node_info& a, const node_info& b);
inline bool operator!=(const node_info& a, const node_info& b) { return !(a == b); }

// A new document with the keys in wire order; arrays under "0", "1", ...
bson bind(const node_info& info);

// Reads a received record. Each key is looked up from the start of its own document and
// types must match exactly; arrays end at the first missing index. Throws
// std::invalid_argument with "required key K not found in bson document",
// "key K has the wrong type" or "key K child has the wrong type".
node_info unbind(const bson& document);

} // namespace vantel
