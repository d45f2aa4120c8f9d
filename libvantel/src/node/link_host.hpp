#pragma once
// What a link (remote_node.hpp) needs of the node it belongs to, besides the I/O thread and
// the hop stamp it is given: the node's discovery. Links stand below the node: they reach it
// through this interface only.

#include "core/packet.hpp"
#include "node/node_table.hpp"

#include <cstdint>

namespace vantel {

class remote_node;

class link_host {
public:
    // Node information arriving over `from` (its rate already limited by the link).
    virtual void receive_info(const packet& p, remote_node& from) = 0;
    // Whether `id` is an alive node whose record came through `link`.
    virtual bool behind(uint32_t id, const remote_node& link) const = 0;
    virtual const node_table::limits& record_limits() const = 0;

protected:
    ~link_host() = default;
};

} // namespace vantel
