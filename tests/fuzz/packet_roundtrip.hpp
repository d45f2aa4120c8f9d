#pragma once
// The property every packet read from outside must keep: writing it again and reading that
// back gives the same routing fields and payload bytes.

#include "fuzz_check.hpp"

#include "core/packet.hpp"

#include <bson/bson.h>

#include <cstring>

namespace vantel_fuzz {

inline bool same_bytes(const vantel::bson& a, const vantel::bson& b) {
    if (a.raw() == nullptr || b.raw() == nullptr) return a.raw() == b.raw();
    return a->len == b->len && std::memcmp(bson_get_data(a.raw()), bson_get_data(b.raw()), a->len) == 0;
}

// The next hop's bytes are those its fields build, whether it was extended in place or built.
inline void check_next_hop(const vantel::packet& p) {
    const uint32_t node = 0x80000001u;
    vantel::packet built = p;
    built.path.push_back(node);
    built.id = node;
    built.build();
    FUZZ_CHECK(same_bytes(p.next_hop(node).whole_wire_document(), built.whole_wire_document()));
}

inline void check_roundtrip(vantel::packet p) {
    FUZZ_CHECK(!p.empty);
    check_next_hop(p);
    // The writer cuts a topic at its first NUL, so only NUL-free topics come back unchanged.
    const bool plain_topic = p.topic.name.find('\0') == std::string::npos;
    p.build();
    FUZZ_CHECK(p.wire_document.raw() != nullptr);
    vantel::packet again(p.wire_document);
    if (plain_topic) FUZZ_CHECK(again.topic == p.topic);
    FUZZ_CHECK(again.stamp.seconds == p.stamp.seconds);
    FUZZ_CHECK(again.stamp.microseconds == p.stamp.microseconds);
    FUZZ_CHECK(again.origin_id == p.origin_id);
    FUZZ_CHECK(again.id == p.id);
    FUZZ_CHECK(again.path == p.path);
    FUZZ_CHECK(again.droppable == p.droppable);
    FUZZ_CHECK(same_bytes(again.msg, p.msg));
}

} // namespace vantel_fuzz
