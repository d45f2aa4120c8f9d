#include "core/packet.hpp"

#include "core/adopted_bytes.hpp"
#include "core/diagnostics.hpp"
#include "core/document_binding.hpp"
#include "core/layout_cursor.hpp"
#include "core/little_endian.hpp"
#include "core/utf8_rules.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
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
    id_path path;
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
    const std::vector<uint32_t> ids = binding::require_id_array(meta, "path");
    r.path.assign(ids.begin(), ids.end());
    r.droppable = binding::require_bool(meta, "droppable");
    return r;
}

// build()'s layout: "meta" comes first, so its document starts after the wire document's
// length, the element's type byte and "meta\0".
const uint32_t meta_at = 10;
const uint32_t max_index_digits = 20;

void grow_le32(uint8_t* at, uint32_t by) { write_le32(at, read_le32(at) + by); }

// `index` in decimal, as an array key writes it; returns its length.
uint32_t write_index(size_t index, char out[max_index_digits]) {
    char reversed[max_index_digits];
    uint32_t length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    for (uint32_t i = 0; i < length; ++i) out[i] = reversed[length - 1 - i];
    return length;
}

// Lengths of what build() writes.
const uint32_t stamp_document_length = 4 + (1 + sizeof "seconds" + 4) + (1 + sizeof "microseconds" + 4) + 1;

uint32_t path_document_length(size_t ids) {
    uint32_t length = 5;
    char key[max_index_digits];
    for (size_t i = 0; i < ids; ++i) length += 1 + write_index(i, key) + 1 + 4;
    return length;
}

uint32_t meta_document_length(uint32_t topic_length, uint32_t path_length) {
    return 4 + (1 + sizeof "topic" + 4 + topic_length + 1) + (1 + sizeof "stamp" + stamp_document_length)
        + (1 + sizeof "origin_id" + 4) + (1 + sizeof "id" + 4) + (1 + sizeof "path" + path_length)
        + (1 + sizeof "droppable" + 1) + 1;
}

// The writing side of layout_cursor: appends what bson_append_* would write, into room
// already sized for it.
uint8_t* put_element(uint8_t* to, uint8_t type, const char* key, size_t key_length) {
    to[0] = type;
    std::memcpy(to + 1, key, key_length);
    to[1 + key_length] = 0;
    return to + 2 + key_length;
}

template <size_t N>
uint8_t* put_element(uint8_t* to, uint8_t type, const char (&key)[N]) {
    return put_element(to, type, key, N - 1);
}

uint8_t* put_le32(uint8_t* to, uint32_t value) {
    write_le32(to, value);
    return to + 4;
}

// "meta"'s value, the routing fields, with the topic's length up to its first NUL and the
// path array's length as build() measured them.
uint8_t* write_meta(uint8_t* to, const packet& p, uint32_t topic_length, uint32_t path_length) {
    to = put_le32(to, meta_document_length(topic_length, path_length));
    to = put_le32(put_element(to, BSON_TYPE_UTF8, "topic"), topic_length + 1);
    std::memcpy(to, p.topic.name.c_str(), topic_length + 1);
    to = put_le32(put_element(to + topic_length + 1, BSON_TYPE_DOCUMENT, "stamp"), stamp_document_length);
    to = put_le32(put_element(to, BSON_TYPE_INT32, "seconds"), static_cast<uint32_t>(p.stamp.seconds));
    to = put_le32(put_element(to, BSON_TYPE_INT32, "microseconds"), static_cast<uint32_t>(p.stamp.microseconds));
    *to++ = 0;
    to = put_le32(put_element(to, BSON_TYPE_INT32, "origin_id"), p.origin_id);
    to = put_le32(put_element(to, BSON_TYPE_INT32, "id"), p.id);
    to = put_le32(put_element(to, BSON_TYPE_ARRAY, "path"), path_length);
    char key[max_index_digits];
    for (size_t i = 0; i < p.path.size(); ++i)
        to = put_le32(put_element(to, BSON_TYPE_INT32, key, write_index(i, key)), p.path[i]);
    *to++ = 0;
    to = put_element(to, BSON_TYPE_BOOL, "droppable");
    *to++ = p.droppable ? 1 : 0;
    *to++ = 0;
    return to;
}

// The start of a wire document: its length, then the "meta" element whole.
uint8_t* write_meta_element(uint8_t* to, uint32_t total, const packet& p, uint32_t topic_length, uint32_t path_length) {
    return write_meta(put_element(put_le32(to, total), BSON_TYPE_DOCUMENT, "meta"), p, topic_length, path_length);
}

const uint8_t msg_document_key[] = {BSON_TYPE_DOCUMENT, 'm', 's', 'g', 0};
const uint8_t msg_undefined_key[] = {BSON_TYPE_UNDEFINED, 'm', 's', 'g', 0};
const uint32_t meta_element_overhead = 4 + 1 + sizeof "meta";

} // namespace

packet::packet() = default;

packet::packet(const vantel::topic& t, const network_time& s, const bson& m, bool build_now)
    : empty(false), topic(t), stamp(s), msg(m) {
    if (build_now) build();
}

packet::packet(const bson& doc) : empty(false), wire_document(doc) {
    if (doc.raw() != nullptr && read_built_layout(doc.raw())) return;
    read_general(doc);
}

result<packet> packet::read_received(const bson& doc) {
    // Made only when needed: its text would cost an allocation per received document.
    const auto invalid = [] { return result<packet>("Received document is not valid BSON", 0); };
    const auto no_payload = [] { return result<packet>("Received document carries no payload document", 0); };
    if (doc.raw() == nullptr) return invalid();
    packet p;
    p.empty = false;
    p.wire_document = doc;
    // The walk took every key, type and length of the routing fields as build() writes them,
    // which whole-document validation would accept; "msg" is the one part it did not look into.
    if (p.read_built_layout(doc.raw())) {
        if (p.msg.raw() == nullptr) return no_payload();
        if (!bson_validate(p.msg.raw(), BSON_VALIDATE_NONE, nullptr) || !utf8_throughout(p.msg.raw())) return invalid();
        return p;
    }
    if (!bson_validate(doc.raw(), BSON_VALIDATE_NONE, nullptr) || !utf8_throughout(doc.raw())) return invalid();
    // A document without routing fields or payload has nothing to deliver: it is refused
    // rather than passed on with a stand-in.
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc.raw(), "meta") || !BSON_ITER_HOLDS_DOCUMENT(&it))
        return result<packet>("Received document has no routing fields", 0);
    try {
        p.read_general(doc);
    } catch (const std::invalid_argument& error) {
        return result<packet>(error.what(), 0);
    }
    if (p.msg.raw() == nullptr) return no_payload();
    return p;
}

void packet::read_general(const bson& doc) {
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

// What every packet this bus builds looks like, read in one walk over its bytes where the
// general reader looks each key up from the start. Taken only when every byte is the one
// build() would write, so that next_hop() may extend the received bytes; any other document
// goes to the general reader, which decides on it as before.
bool packet::read_built_layout(const bson_t* doc) {
    const uint8_t* base = bson_get_data(doc);
    layout_cursor c(base, doc->len);
    uint32_t length = 0;
    if (!c.le32(&length) || length != doc->len || !c.element(BSON_TYPE_DOCUMENT, "meta")) return false;
    const uint32_t meta_start = c.offset();
    uint32_t meta_length = 0, topic_size = 0;
    if (!c.le32(&meta_length) || !c.element(BSON_TYPE_UTF8, "topic") || !c.le32(&topic_size) || topic_size == 0)
        return false;
    const auto* topic_text = reinterpret_cast<const char*>(c.at());
    // build() writes a name up to its first NUL only.
    if (!c.skip(topic_size) || topic_text[topic_size - 1] != 0 || std::memchr(topic_text, 0, topic_size - 1) != nullptr
        || !bson_utf8_validate(topic_text, topic_size - 1, false))
        return false;
    uint32_t stamp_length = 0, seconds = 0, microseconds = 0, read_origin = 0, read_id = 0;
    if (!c.element(BSON_TYPE_DOCUMENT, "stamp") || !c.le32(&stamp_length) || stamp_length != stamp_document_length
        || !c.element(BSON_TYPE_INT32, "seconds") || !c.le32(&seconds) || !c.element(BSON_TYPE_INT32, "microseconds")
        || !c.le32(&microseconds) || !c.zero() || !c.element(BSON_TYPE_INT32, "origin_id") || !c.le32(&read_origin)
        || !c.element(BSON_TYPE_INT32, "id"))
        return false;
    const uint32_t id_at = c.offset();
    if (!c.le32(&read_id) || !c.element(BSON_TYPE_ARRAY, "path")) return false;
    const uint32_t path_at = c.offset();
    uint32_t path_length = 0;
    if (!c.le32(&path_length)) return false;
    id_path read_path;
    // Each id takes at least seven bytes of the array, which lies inside the document whatever
    // it declares: its room is allocated once.
    read_path.reserve(std::min(path_length, doc->len - path_at) / 7 + 1);
    char key[max_index_digits];
    while (!c.peek_zero()) {
        uint32_t node = 0;
        if (!c.element(BSON_TYPE_INT32, key, write_index(read_path.size(), key)) || !c.le32(&node)) return false;
        read_path.push_back(node);
    }
    uint8_t flag = 0;
    if (!c.zero() || c.offset() - path_at != path_length || !c.element(BSON_TYPE_BOOL, "droppable") || !c.byte(&flag)
        || flag > 1 || !c.zero() || c.offset() - meta_start != meta_length)
        return false;
    const uint8_t msg_type = c.at_end() ? 0 : *c.at();
    const uint8_t* msg_data = nullptr;
    uint32_t msg_length = 0;
    if (msg_type == BSON_TYPE_DOCUMENT) {
        if (!c.element(BSON_TYPE_DOCUMENT, "msg")) return false;
        msg_data = c.at();
        if (!c.le32(&msg_length) || msg_length < 5 || !c.skip(msg_length - 4) || msg_data[msg_length - 1] != 0)
            return false;
    } else if (!c.element(BSON_TYPE_UNDEFINED, "msg")) {
        return false;
    }
    if (!c.zero() || !c.at_end()) return false;

    topic = std::string(topic_text, topic_size - 1);
    stamp.seconds = static_cast<int32_t>(seconds);
    stamp.microseconds = static_cast<int32_t>(microseconds);
    origin_id = read_origin;
    id = read_id;
    path = std::move(read_path);
    droppable = flag == 1;
    if (msg_data != nullptr) msg = bson::view_of(wire_document, msg_data, msg_length);
    // A long payload goes on by build(), around it, rather than copied with the rest.
    _layout = {msg_length < shared_payload_length, id_at, path_at, path_at + path_length - 1};
    return true;
}

void packet::build() {
    if (empty) return;
    wire_head.reset();
    _layout = hop_layout();
    // Written through strlen on purpose: a name is cut at its first NUL.
    const auto topic_length = static_cast<uint32_t>(std::strlen(topic.name.c_str()));
    const uint32_t path_length = path_document_length(path.size());
    if (msg.raw() != nullptr && msg->len >= shared_payload_length) {
        build_head(topic_length, path_length);
    } else {
        build_whole(topic_length, path_length);
    }
}

// Built in one allocation of the exact length, in the order bson_append_* would write it.
void packet::build_whole(uint32_t topic_length, uint32_t path_length) {
    const uint32_t msg_length = msg.raw() != nullptr ? msg->len : 0;
    const uint32_t total = meta_element_overhead + meta_document_length(topic_length, path_length)
        + sizeof msg_document_key + msg_length + 1;
    uint8_t* bytes = new_document_bytes(total);
    uint8_t* to = write_meta_element(bytes, total, *this, topic_length, path_length);
    std::memcpy(to, msg.raw() != nullptr ? msg_document_key : msg_undefined_key, sizeof msg_document_key);
    to += sizeof msg_document_key;
    if (msg_length > 0) std::memcpy(to, bson_get_data(msg.raw()), msg_length);
    to[msg_length] = 0;
    wire_document = adopt_document_bytes(bytes, total);
    note_built_layout(topic_length, path_length);
}

// Where build() put the id and the path, from the lengths of what comes before them.
void packet::note_built_layout(uint32_t topic_length, uint32_t path_length) {
    const uint32_t topic_element = 1 + sizeof "topic" + 4 + topic_length + 1;
    const uint32_t stamp_element = 1 + sizeof "stamp" + stamp_document_length;
    const uint32_t origin_element = 1 + sizeof "origin_id" + 4;
    const uint32_t id_at = meta_at + 4 + topic_element + stamp_element + origin_element + 1 + sizeof "id";
    const uint32_t path_at = id_at + 4 + 1 + sizeof "path";
    _layout = {true, id_at, path_at, path_at + path_length - 1};
}

packet packet::next_hop(uint32_t node) const {
    packet hop;
    hop.empty = empty;
    hop.topic = topic;
    hop.stamp = stamp;
    hop.origin_id = origin_id;
    hop.droppable = droppable;
    hop.msg = msg;
    hop.wire_document = wire_document;
    hop.wire_head = wire_head;
    hop._layout = _layout;
    // Sized for the node added, so the path is allocated once.
    hop.path.reserve(path.size() + 1);
    hop.path.assign(path.begin(), path.end());
    hop.path.push_back(node);
    hop.id = node;
    if (empty || !_layout.known) {
        hop.build();
        return hop;
    }
    // One more element before the path's closing zero; the lengths around it grow by as much.
    char key[max_index_digits];
    const uint32_t key_length = write_index(path.size(), key);
    const uint32_t added = 1 + key_length + 1 + 4;
    const uint8_t* from = bson_get_data(wire_document.raw());
    const uint32_t length = wire_document->len;
    uint8_t* to = new_document_bytes(length + added);
    std::memcpy(to, from, _layout.path_end);
    uint8_t* element = to + _layout.path_end;
    element[0] = BSON_TYPE_INT32;
    std::memcpy(element + 1, key, key_length);
    element[1 + key_length] = 0;
    write_le32(element + 2 + key_length, node);
    std::memcpy(element + added, from + _layout.path_end, length - _layout.path_end);
    grow_le32(to, added);
    grow_le32(to + meta_at, added);
    grow_le32(to + _layout.path_at, added);
    write_le32(to + _layout.id_at, node);
    hop.wire_document = adopt_document_bytes(to, length + added);
    hop._layout = {true, _layout.id_at, _layout.path_at, _layout.path_end + added};
    return hop;
}

// The head is the whole document's length, the "meta" element and the key of the "msg"
// element whose value (the payload) follows it on the wire.
void packet::build_head(uint32_t topic_length, uint32_t path_length) {
    const uint32_t head_length =
        meta_element_overhead + meta_document_length(topic_length, path_length) + sizeof msg_document_key;
    const uint32_t total = head_length + msg->len + 1;
    auto head = std::make_shared<std::vector<uint8_t>>(head_length);
    uint8_t* to = write_meta_element(head->data(), total, *this, topic_length, path_length);
    std::memcpy(to, msg_document_key, sizeof msg_document_key);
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
