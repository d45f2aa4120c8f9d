#pragma once
// What the tool keeps of the node-information documents it hears on topic "!".

#include <bson/bson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantel_tool {

struct node_record {
    std::string name;
    uint32_t id = 0;
    bool alive = false;
    std::vector<std::string> in_topics;
    std::vector<std::string> out_topics;
};

// The record in a node-information document; empty when a key is missing or mistyped.
std::optional<node_record> read_node_record(const bson_t* document);

// Records by id; a later record replaces an earlier one, as on every node.
using node_table = std::map<uint32_t, node_record>;

} // namespace vantel_tool
