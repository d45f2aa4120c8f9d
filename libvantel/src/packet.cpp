#include "packet.hpp"

#include "adopted_bytes.hpp"
#include "diagnostics.hpp"
#include "document_binding.hpp"
#include "little_endian.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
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

bool is_index_key(const char* key, size_t index) {
    char expected[max_index_digits];
    const uint32_t length = write_index(index, expected);
    return std::strncmp(key, expected, length) == 0 && key[length] == '\0';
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

bool next_is(bson_iter_t* it, const char* key, bson_type_t type) {
    return bson_iter_next(it) && bson_iter_type(it) == type && std::strcmp(bson_iter_key(it), key) == 0;
}

int32_t next_int32(bson_iter_t* it, const char* key, bool* ok) {
    *ok = *ok && next_is(it, key, BSON_TYPE_INT32);
    return *ok ? bson_iter_int32(it) : 0;
}

// A document built on the stack, destroyed however its scope ends.
struct scratch_document {
    scratch_document() { bson_init(&doc); }
    ~scratch_document() { bson_destroy(&doc); }
    scratch_document(const scratch_document&) = delete;
    scratch_document& operator=(const scratch_document&) = delete;
    bson_t doc;
};

// "meta"'s value, the routing fields, into the empty `meta`.
void write_meta(bson_t* meta, const packet& p) {
    // Written through strlen on purpose: a name is cut at its first NUL.
    bson_append_utf8(meta, "topic", -1, p.topic.name.c_str(), -1);
    bson_t stamp;
    bson_init(&stamp);
    bson_append_int32(&stamp, "seconds", -1, p.stamp.seconds);
    bson_append_int32(&stamp, "microseconds", -1, p.stamp.microseconds);
    bson_append_document(meta, "stamp", -1, &stamp);
    bson_destroy(&stamp);
    bson_append_int32(meta, "origin_id", -1, wire_id(p.origin_id));
    bson_append_int32(meta, "id", -1, wire_id(p.id));
    bson_t path;
    bson_init(&path);
    char key[max_index_digits + 1];
    for (size_t i = 0; i < p.path.size(); ++i) {
        const uint32_t key_length = write_index(i, key);
        bson_append_int32(&path, key, static_cast<int>(key_length), wire_id(p.path[i]));
    }
    bson_append_array(meta, "path", -1, &path);
    bson_destroy(&path);
    bson_append_bool(meta, "droppable", -1, p.droppable);
}

// The start of a wire document: its length, then the "meta" element whole.
uint8_t* write_meta_element(uint8_t* to, uint32_t total, const bson_t* meta) {
    static const uint8_t meta_key[] = {BSON_TYPE_DOCUMENT, 'm', 'e', 't', 'a', 0};
    write_le32(to, total);
    std::memcpy(to + 4, meta_key, sizeof meta_key);
    std::memcpy(to + 4 + sizeof meta_key, bson_get_data(meta), meta->len);
    return to + 4 + sizeof meta_key + meta->len;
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
    if (doc.raw() == nullptr) return invalid();
    packet p;
    p.empty = false;
    p.wire_document = doc;
    // The walk took every key, type and length of the routing fields as build() writes them,
    // which whole-document validation would accept; "msg" is the one part it did not look into.
    if (p.read_built_layout(doc.raw())) {
        if (p.msg.raw() != nullptr && !bson_validate(p.msg.raw(), BSON_VALIDATE_NONE, nullptr)) return invalid();
        return p;
    }
    if (!bson_validate(doc.raw(), BSON_VALIDATE_NONE, nullptr)) return invalid();
    try {
        p.read_general(doc);
    } catch (const std::invalid_argument& error) {
        return result<packet>(error.what(), 0);
    }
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

// What every packet this bus builds looks like, read in one walk where the general reader
// looks each key up from the start. Taken only when every byte is the one build() would
// write, so that next_hop() may extend the received bytes; any other document goes to the
// general reader, which decides on it as before.
bool packet::read_built_layout(const bson_t* doc) {
    const uint8_t* base = bson_get_data(doc);
    bson_iter_t top;
    if (!bson_iter_init(&top, doc) || !next_is(&top, "meta", BSON_TYPE_DOCUMENT)) return false;
    uint32_t meta_length = 0;
    const uint8_t* meta_data = nullptr;
    bson_iter_document(&top, &meta_length, &meta_data);
    if (!bson_iter_next(&top) || std::strcmp(bson_iter_key(&top), "msg") != 0) return false;
    const bson_type_t msg_type = bson_iter_type(&top);
    if (msg_type != BSON_TYPE_DOCUMENT && msg_type != BSON_TYPE_UNDEFINED) return false;
    uint32_t msg_length = 0;
    const uint8_t* msg_data = nullptr;
    if (msg_type == BSON_TYPE_DOCUMENT) {
        bson_iter_document(&top, &msg_length, &msg_data);
        if (msg_data == nullptr || msg_length < 5 || msg_data[msg_length - 1] != 0) return false;
    }
    // The iterator takes a nested length below a document's five bytes; nothing before this
    // walk has validated the document.
    if (bson_iter_next(&top) || meta_data == nullptr || meta_length < 5 || meta_data[meta_length - 1] != 0)
        return false;

    bson_iter_t m;
    if (!bson_iter_init_from_data(&m, meta_data, meta_length) || !next_is(&m, "topic", BSON_TYPE_UTF8)) return false;
    uint32_t topic_length = 0;
    const char* topic_text = bson_iter_utf8(&m, &topic_length);
    // build() writes a name up to its first NUL only.
    if (std::strlen(topic_text) != topic_length) return false;
    bson_iter_t in_stamp;
    if (!next_is(&m, "stamp", BSON_TYPE_DOCUMENT) || !bson_iter_recurse(&m, &in_stamp)) return false;
    uint32_t stamp_length = 0;
    const uint8_t* stamp_data = nullptr;
    bson_iter_document(&m, &stamp_length, &stamp_data);
    bool ok = stamp_length == stamp_document_length && stamp_data[stamp_length - 1] == 0;
    network_time read_stamp;
    read_stamp.seconds = next_int32(&in_stamp, "seconds", &ok);
    read_stamp.microseconds = next_int32(&in_stamp, "microseconds", &ok);
    const uint32_t read_origin = static_cast<uint32_t>(next_int32(&m, "origin_id", &ok));
    const uint32_t read_id = static_cast<uint32_t>(next_int32(&m, "id", &ok));
    if (!ok) return false;
    const uint32_t id_at = static_cast<uint32_t>(meta_data - base) + bson_iter_offset(&m) + 4;
    bson_iter_t in_path;
    if (!next_is(&m, "path", BSON_TYPE_ARRAY) || !bson_iter_recurse(&m, &in_path)) return false;
    uint32_t path_length = 0;
    const uint8_t* path_data = nullptr;
    bson_iter_array(&m, &path_length, &path_data);
    std::vector<uint32_t> read_path;
    while (bson_iter_next(&in_path)) {
        if (bson_iter_type(&in_path) != BSON_TYPE_INT32 || !is_index_key(bson_iter_key(&in_path), read_path.size()))
            return false;
        read_path.push_back(static_cast<uint32_t>(bson_iter_int32(&in_path)));
    }
    if (!next_is(&m, "droppable", BSON_TYPE_BOOL)) return false;
    const uint8_t flag = meta_data[bson_iter_offset(&m) + sizeof "droppable" + 1];
    if (flag > 1 || bson_iter_next(&m) || path_data == nullptr || path_data[path_length - 1] != 0) return false;
    // With every key, type and closing zero as build() writes them, equal lengths leave no
    // byte unread in between.
    const uint32_t msg_element = 1 + sizeof "msg" + msg_length;
    if (path_length != path_document_length(read_path.size())
        || meta_length != meta_document_length(topic_length, path_length)
        || doc->len != 4 + 1 + sizeof "meta" + meta_length + msg_element + 1)
        return false;

    topic = std::string(topic_text, topic_length);
    stamp = read_stamp;
    origin_id = read_origin;
    id = read_id;
    path = std::move(read_path);
    droppable = flag == 1;
    if (msg_data != nullptr) msg = bson::view_of(wire_document, msg_data, msg_length);
    const auto path_at = static_cast<uint32_t>(path_data - base);
    // A long payload goes on by build(), around it, rather than copied with the rest.
    _layout = {msg_length < shared_payload_length, id_at, path_at, path_at + path_length - 1};
    return true;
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
    _layout = hop_layout();
    scratch_document meta;
    write_meta(&meta.doc, *this);
    if (msg.raw() != nullptr && msg->len >= shared_payload_length) {
        build_head(&meta.doc);
    } else {
        build_whole(&meta.doc);
    }
}

// Built in one allocation of the exact length, in the order bson_append_* would write it.
void packet::build_whole(const bson_t* meta) {
    const uint32_t msg_length = msg.raw() != nullptr ? msg->len : 0;
    const uint32_t total = meta_element_overhead + meta->len + sizeof msg_document_key + msg_length + 1;
    auto* bytes = static_cast<uint8_t*>(std::malloc(total));
    if (bytes == nullptr) throw std::bad_alloc();
    uint8_t* to = write_meta_element(bytes, total, meta);
    std::memcpy(to, msg.raw() != nullptr ? msg_document_key : msg_undefined_key, sizeof msg_document_key);
    to += sizeof msg_document_key;
    if (msg_length > 0) std::memcpy(to, bson_get_data(msg.raw()), msg_length);
    to[msg_length] = 0;
    wire_document = adopt_document_bytes(bytes, total);
    note_built_layout();
}

// Where build() put the id and the path, from the lengths of what comes before them.
void packet::note_built_layout() {
    const auto topic_element = static_cast<uint32_t>(1 + sizeof "topic" + 4 + std::strlen(topic.name.c_str()) + 1);
    const uint32_t stamp_element = 1 + sizeof "stamp" + stamp_document_length;
    const uint32_t origin_element = 1 + sizeof "origin_id" + 4;
    const uint32_t id_at = meta_at + 4 + topic_element + stamp_element + origin_element + 1 + sizeof "id";
    const uint32_t path_at = id_at + 4 + 1 + sizeof "path";
    const uint32_t path_length = read_le32(bson_get_data(wire_document.raw()) + path_at);
    _layout = {true, id_at, path_at, path_at + path_length - 1};
}

packet packet::next_hop(uint32_t node) const {
    packet hop = *this;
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
    auto* to = static_cast<uint8_t*>(std::malloc(length + added));
    if (to == nullptr) throw std::bad_alloc();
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
void packet::build_head(const bson_t* meta) {
    const uint32_t head_length = meta_element_overhead + meta->len + sizeof msg_document_key;
    const uint32_t total = head_length + msg->len + 1;
    auto head = std::make_shared<std::vector<uint8_t>>(head_length);
    uint8_t* to = write_meta_element(head->data(), total, meta);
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
