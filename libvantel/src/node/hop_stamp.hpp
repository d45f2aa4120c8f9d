#pragma once
// What this node sends over any link: the packet with the node's id appended to its path
// and as its last sender. Every link gets the same bytes, so the document is built once per
// packet, however many links forward it. Owned by the node and shared by its links; spinning
// thread only.

#include "core/packet.hpp"

#include <vantel/bson.hpp>

#include <cstdint>

namespace vantel {

class hop_stamp {
public:
    explicit hop_stamp(uint32_t id = 0) : _id(id) {}

    uint32_t id() const { return _id; }
    // `p` stamped; the packet built for the previous call when `p` carries the same document.
    const packet& of(const packet& p);

private:
    uint32_t _id;
    // The packet last built and the wire document of the source it was built from (held, so
    // that its address cannot be reused by another).
    bson _source;
    packet _hop;
};

} // namespace vantel
