#include "core/adopted_bytes.hpp"

#include <cstdlib>
#include <memory>

namespace vantel {

namespace {

struct free_bytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};

} // namespace

bson adopt_document_bytes(uint8_t* bytes, uint32_t length) {
    // The owner frees the bytes also when making its count or the view fails.
    std::shared_ptr<const void> owner(bytes, free_bytes());
    return bson::view_of(std::move(owner), bytes, length);
}

} // namespace vantel
