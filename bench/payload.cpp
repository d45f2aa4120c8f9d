/*
 * Packs a stamp into the front of a BSON binary and copies it back out by memcpy, so writer and
 * reader must share byte order and struct layout.
 */
#include "payload.hpp"

#include <bson/bson.h>

#include <cstring>

namespace bench {

namespace {
// Document length, type, key "b\0", binary length, subtype, terminator.
constexpr size_t overhead = 4 + 1 + 2 + 4 + 1 + 1;
// Where the binary's bytes start.
constexpr size_t body_offset = overhead - 1;
} // namespace

// The 13 bytes of overhead and the 16-byte stamp make 29 the least size; 64 leaves a body of 51.
std::vector<uint8_t> make_payload(size_t size, stamp s) {
    std::vector<uint8_t> body(size - overhead, 0);
    std::memcpy(body.data(), &s, sizeof s);
    bson_t doc = BSON_INITIALIZER;
    bson_append_binary(&doc, "b", 1, BSON_SUBTYPE_BINARY, body.data(), static_cast<uint32_t>(body.size()));
    const uint8_t* data = bson_get_data(&doc);
    std::vector<uint8_t> out(data, data + doc.len);
    bson_destroy(&doc);
    return out;
}

// No parsing is needed: "b" is the first key, so the binary starts at byte 12.
void restamp(std::vector<uint8_t>* payload, stamp s) { std::memcpy(payload->data() + body_offset, &s, sizeof s); }

bool read_payload(const uint8_t* data, size_t length, stamp* out) {
    bson_t doc;
    if (!bson_init_static(&doc, data, length)) return false;
    bson_iter_t it;
    if (!bson_iter_init_find(&it, &doc, "b") || !BSON_ITER_HOLDS_BINARY(&it)) return false;
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    bson_iter_binary(&it, nullptr, &n, &bytes);
    // A shorter binary would be read past its end below.
    if (n < sizeof(stamp)) return false;
    std::memcpy(out, bytes, sizeof(stamp));
    return true;
}

} // namespace bench
