#pragma once
// The subscriptions of a set of nodes, counted per topic: of the nodes reachable through one
// link (which decides what that link carries), or of every node a node knows (which answers
// subscriber_count). Topics leave when their count drops to 0.

#include "node/node_info.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vantel {

class link_interest {
public:
    void add(const node_info& record);
    void remove(const node_info& record);
    // Subscriptions to `topic` itself ("*" subscriptions are not counted here).
    uint32_t count(const std::string& topic) const;
    // Whether someone subscribes to `topic` or to everything ("*").
    bool wants(const std::string& topic) const;
    // Alive records counted in.
    size_t nodes() const { return _nodes; }
    // Whether the per-link record bound applies: to peers that joined this node, not to the
    // gateway this node joined, through which every node of the bus is heard.
    bool bounded() const { return _bounded; }
    void set_bounded(bool on) { _bounded = on; }
    // The user who connected the link, and whether that user is one of the system's (whose
    // links are held to the per-link bound only).
    uint32_t user() const { return _user; }
    bool system_user() const { return _system_user; }
    void set_user(uint32_t uid, bool system) {
        _user = uid;
        _system_user = system;
    }
    const std::unordered_map<std::string, uint32_t>& topics() const { return _topics; }

private:
    std::unordered_map<std::string, uint32_t> _topics;
    size_t _nodes = 0;
    bool _bounded = true;
    uint32_t _user = 0;
    bool _system_user = true;
};

} // namespace vantel
