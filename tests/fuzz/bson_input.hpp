#pragma once
// Turns fuzz bytes into a document the way a received one arrives: libbson accepts the
// framing (length field and terminator) and the stream reader's validation passes.

#include <vantel/bson.hpp>

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>

namespace vantel_fuzz {

// No document when the bytes would never get past the stream reader.
inline vantel::bson received_document(const uint8_t* data, size_t size) {
    bson_t* doc = bson_new_from_data(data, size);
    if (doc == nullptr) return vantel::bson();
    if (!bson_validate(doc, BSON_VALIDATE_NONE, nullptr)) {
        bson_destroy(doc);
        return vantel::bson();
    }
    return vantel::bson(doc, true);
}

} // namespace vantel_fuzz
