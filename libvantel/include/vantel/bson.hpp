#pragma once
// Shared, read-only handle to one libbson document. Copies share; nothing copies bytes.

#include <bson/bson.h>

#include <memory>

namespace vantel {

class bson {
public:
    // No document.
    bson() = default;
    // adopt true: takes over `doc` (the caller must not destroy it).
    // adopt false: holds a bson_copy of `doc`; the caller keeps its own.
    bson(bson_t* doc, bool adopt);
    // Always holds a bson_copy of `doc`.
    explicit bson(const bson_t* doc);
    // The embedded document of `length` bytes at `data`, inside `owner`, without copying:
    // the view keeps `owner` alive. No document when the bytes are not one.
    static bson view_of(const bson& owner, const uint8_t* data, uint32_t length);
    // The document of `length` bytes at `data`, inside memory that `owner` keeps alive (a
    // receive buffer handed over whole), without copying. No document when the bytes are not one.
    static bson view_of(std::shared_ptr<const void> owner, const uint8_t* data, uint32_t length);

    bson_t* raw() { return static_cast<bson_t*>(_raw.get()); }
    const bson_t* raw() const { return static_cast<const bson_t*>(_raw.get()); }
    operator bson_t*() { return raw(); }
    operator const bson_t*() const { return raw(); }
    bson_t* operator->() { return raw(); }
    const bson_t* operator->() const { return raw(); }

private:
    // Typed as void because bson_t carries an alignment attribute that templates drop;
    // the deleter is bson_destroy.
    std::shared_ptr<void> _raw;
};

} // namespace vantel
