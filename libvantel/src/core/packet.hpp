#pragma once
// One message on the bus: routing fields plus a payload, and the wire document that carries
// both between processes. A packet is a value; its documents are shared, read-only handles,
// so copying a packet never copies document bytes.

#include "core/recycling_allocator.hpp"

#include <vantel/bson.hpp>
#include <vantel/network_time.hpp>
#include <vantel/result.hpp>
#include <vantel/topic.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace vantel {

// Node ids, oldest first. From block_pool, as every packet copied on its way (read, forwarded,
// queued) holds one.
using id_path = std::vector<uint32_t, recycling_allocator<uint32_t>>;

struct packet {
    // No packet at all (what an empty queue hands out); build() leaves it alone.
    packet();
    // A packet on `t` stamped `stamp` that shares `msg`; builds its wire document at once when
    // `build_now` is set. Ids are 0, the path is empty and the packet is not droppable.
    packet(const vantel::topic& t, const network_time& stamp, const bson& msg, bool build_now);
    // Reads a received wire document and shares it as `wire_document`.
    // Throws std::invalid_argument when "meta" breaks the binding rule ("required key K not
    // found in bson document", "key K has the wrong type"). Other defects (no "meta", no
    // "msg", wrong "meta" type) are logged on stderr and leave the unread fields at their
    // defaults.
    explicit packet(const bson& doc);
    // Reads a received wire document no one has validated yet, with the same outcome as
    // validating it whole and then reading it as packet(doc) does, including the binding
    // errors' texts; an invalid document (UTF-8 of every key and string included) fails with
    // "Received document is not valid BSON", one without a "meta" document or without a
    // "msg" document is refused too, so nothing is passed on without its payload.
    // A document in build()'s layout is read in one walk that checks each of its routing
    // fields' bytes, so only its payload is validated.
    static result<packet> read_received(const bson& doc);

    packet(const packet& other) = default;
    packet& operator=(const packet& other) = default;
    // Takes the source's fields over, its path's and topic's storage and its documents'
    // handles included, so that handing a packet on allocates nothing; the source is left
    // with no documents and its other fields unspecified.
    packet(packet&& other) noexcept = default;
    packet& operator=(packet&& other) noexcept = default;

    // Rebuilds the wire document from the fields; changes nothing else. Does nothing when
    // empty. A payload of at least `shared_payload_length` bytes is not copied: only the
    // head before it is built (into `wire_head`, leaving `wire_document` empty) and the wire
    // document is the head, the payload's bytes and a closing zero, which the bytes on the
    // wire cannot tell from one built whole.
    void build();

    static constexpr uint32_t shared_payload_length = 64 * 1024;
    static constexpr int max_wire_pieces = 3;
    struct piece {
        const uint8_t* data;
        uint32_t length;
    };
    // The built wire document's bytes in order; returns how many pieces (0 when unbuilt).
    int wire_pieces(piece out[max_wire_pieces]) const;
    uint32_t wire_length() const;
    // The built wire document in one piece, joined when it was built around its payload.
    bson whole_wire_document() const;
    // This packet as the next link carries it: `node` appended to the path and made the id,
    // its wire document built. A whole wire document laid out the way build() lays one out
    // is extended in place of being built again: the bytes are the same either way. One with
    // a long payload is built around it, as build() does, so the payload is never copied.
    packet next_hop(uint32_t node) const;

    bool empty = true;
    vantel::topic topic;
    network_time stamp;
    uint32_t origin_id = 0; // the publishing node
    uint32_t id = 0;        // the node that last sent the packet over a link
    id_path path;           // every node that sent it over a link, oldest first
    bool droppable = false;
    bson msg;
    bson wire_document;
    std::shared_ptr<const std::vector<uint8_t>> wire_head;

private:
    // Where a whole wire document in build()'s layout keeps what changes from one hop to the
    // next: the id's value and the path array (its start and its closing zero). Unknown for
    // a document in any other layout and for one built around its payload.
    struct hop_layout {
        bool known = false;
        uint32_t id_at = 0;
        uint32_t path_at = 0;
        uint32_t path_end = 0;
    };

    // `topic_length` up to the name's first NUL and `path_length` of the path array, as
    // build() measures them once.
    void build_whole(uint32_t topic_length, uint32_t path_length);
    void build_head(uint32_t topic_length, uint32_t path_length);
    // What packet(doc) does for a document in any layout but build()'s.
    void read_general(const bson& doc);
    // Reads a document in build()'s layout in one walk; false, changing nothing, for any other.
    bool read_built_layout(const bson_t* doc);
    void note_built_layout(uint32_t topic_length, uint32_t path_length);

    hop_layout _layout;
};

} // namespace vantel
