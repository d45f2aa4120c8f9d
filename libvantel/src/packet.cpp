#include "packet.hpp"

#include "diagnostics.hpp"
#include "document_binding.hpp"

#include <string>
#include <utility>

namespace vantel {

namespace {

// Routing fields as "meta" carries them.
struct routing {
    vantel::topic topic;
    network_time stamp;
    uint32_t origin_id = 0;
    uint32_t id = 0;
    std::vector<uint32_t> path;
    bool droppable = false;
};

// Keys are bound in this order; the first problem throws.
routing bind_meta(const bson_t* meta) {
    routing r;
    r.topic = binding::require_utf8(meta, "topic");
    bson_t stamp;
    binding::require_document(meta, "stamp", &stamp);
    r.stamp.seconds = binding::require_int32(&stamp, "seconds");
    r.stamp.microseconds = binding::require_int32(&stamp, "microseconds");
    r.origin_id = binding::require_uint32(meta, "origin_id");
    r.id = binding::require_uint32(meta, "id");
    r.path = binding::require_id_array(meta, "path");
    r.droppable = binding::require_bool(meta, "droppable");
    return r;
}

int32_t wire_id(uint32_t id) { return static_cast<int32_t>(id); }

void append_meta(bson_t* out, const packet& p) {
    bson_t meta;
    bson_init(&meta);
    // Written through strlen on purpose: a name is cut at its first NUL.
    bson_append_utf8(&meta, "topic", -1, p.topic.name.c_str(), -1);
    bson_t stamp;
    bson_init(&stamp);
    bson_append_int32(&stamp, "seconds", -1, p.stamp.seconds);
    bson_append_int32(&stamp, "microseconds", -1, p.stamp.microseconds);
    bson_append_document(&meta, "stamp", -1, &stamp);
    bson_destroy(&stamp);
    bson_append_int32(&meta, "origin_id", -1, wire_id(p.origin_id));
    bson_append_int32(&meta, "id", -1, wire_id(p.id));
    bson_t path;
    bson_init(&path);
    for (size_t i = 0; i < p.path.size(); ++i) {
        bson_append_int32(&path, std::to_string(i).c_str(), -1, wire_id(p.path[i]));
    }
    bson_append_array(&meta, "path", -1, &path);
    bson_destroy(&path);
    bson_append_bool(&meta, "droppable", -1, p.droppable);
    bson_append_document(out, "meta", -1, &meta);
    bson_destroy(&meta);
}

} // namespace

packet::packet() = default;

packet::packet(const vantel::topic& t, const network_time& s, const bson& m, bool build_now)
    : empty(false), topic(t), stamp(s), msg(m) {
    if (build_now) build();
}

packet::packet(const bson& doc) : empty(false), wire_document(doc) {
    bson_iter_t it;
    if (doc.raw() == nullptr || !bson_iter_init(&it, doc.raw())) {
        VANTEL_LOG("Couldn't create the BSON iterator");
        return;
    }
    if (!binding::find_forward(&it, "meta")) {
        VANTEL_LOG("Couldn't find key 'meta' in BSON message");
        return;
    }
    if (bson_iter_type(&it) != BSON_TYPE_DOCUMENT) {
        VANTEL_LOG("'meta' has value-type " + std::to_string(bson_iter_type(&it)) + ", "
                   + std::to_string(BSON_TYPE_DOCUMENT) + " expected");
    } else {
        uint32_t length = 0;
        const uint8_t* data = nullptr;
        bson_iter_document(&it, &length, &data);
        bson_t meta;
        if (data == nullptr || !bson_init_static(&meta, data, length)) {
            VANTEL_LOG("Couldn't create the BSON iterator");
            return;
        }
        routing r = bind_meta(&meta);
        topic = std::move(r.topic);
        stamp = r.stamp;
        origin_id = r.origin_id;
        id = r.id;
        path = std::move(r.path);
        droppable = r.droppable;
    }
    // "msg" counts only after "meta", where build() puts it.
    if (!binding::find_forward(&it, "msg")) {
        VANTEL_LOG("Couldn't find key 'msg' in BSON message");
        return;
    }
    if (bson_iter_type(&it) != BSON_TYPE_DOCUMENT) return;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &length, &data);
    // The payload stays inside the wire document: no bytes are copied.
    msg = bson::view_of(doc, data, length);
}

packet::packet(packet&& other) : packet(static_cast<const packet&>(other)) {
    other.msg = bson();
    other.wire_document = bson();
    other.wire_head.reset();
}

packet& packet::operator=(packet&& other) { return *this = static_cast<const packet&>(other); }

void packet::build() {
    if (empty) return;
    wire_head.reset();
    const bool shared = msg.raw() != nullptr && msg->len >= shared_payload_length;
    // Sized for the routing fields and a copied payload, so that building makes one allocation.
    const size_t routing = 160 + topic.name.size() + 12 * path.size();
    bson_t* out = bson_sized_new(routing + (msg.raw() != nullptr && !shared ? msg->len : 0));
    append_meta(out, *this);
    if (shared) {
        build_head(out);
        return;
    }
    if (msg.raw() != nullptr) {
        bson_append_document(out, "msg", -1, msg.raw());
    } else {
        bson_append_undefined(out, "msg", -1);
    }
    wire_document = bson(out, true);
}

// `out` holds "meta" alone; the head is the whole document's length, that element and the
// key of the "msg" element whose value (the payload) follows it on the wire.
void packet::build_head(bson_t* out) {
    static const uint8_t msg_key[] = {BSON_TYPE_DOCUMENT, 'm', 's', 'g', 0};
    const uint8_t* data = bson_get_data(out);
    const uint32_t meta_length = out->len - 5; // without the length and the closing zero
    const uint32_t total = 4 + meta_length + sizeof msg_key + msg->len + 1;
    auto head = std::make_shared<std::vector<uint8_t>>();
    head->reserve(4 + meta_length + sizeof msg_key);
    for (int shift = 0; shift < 32; shift += 8) head->push_back(static_cast<uint8_t>(total >> shift));
    head->insert(head->end(), data + 4, data + 4 + meta_length);
    head->insert(head->end(), msg_key, msg_key + sizeof msg_key);
    bson_destroy(out);
    wire_head = std::move(head);
    wire_document = bson();
}

int packet::wire_pieces(piece out[max_wire_pieces]) const {
    static const uint8_t closing_zero = 0;
    if (wire_head) {
        out[0] = {wire_head->data(), static_cast<uint32_t>(wire_head->size())};
        out[1] = {bson_get_data(msg.raw()), msg->len};
        out[2] = {&closing_zero, 1};
        return 3;
    }
    if (wire_document.raw() == nullptr) return 0;
    out[0] = {bson_get_data(wire_document.raw()), wire_document->len};
    return 1;
}

uint32_t packet::wire_length() const {
    if (wire_head) return static_cast<uint32_t>(wire_head->size()) + msg->len + 1;
    return wire_document.raw() != nullptr ? wire_document->len : 0;
}

bson packet::whole_wire_document() const {
    if (!wire_head) return wire_document;
    piece pieces[max_wire_pieces];
    const int count = wire_pieces(pieces);
    std::vector<uint8_t> bytes;
    bytes.reserve(wire_length());
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), pieces[i].data, pieces[i].data + pieces[i].length);
    return bson(bson_new_from_data(bytes.data(), bytes.size()), true);
}

} // namespace vantel
