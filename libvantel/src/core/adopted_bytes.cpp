#include "core/adopted_bytes.hpp"

#include "core/block_pool.hpp"
#include "core/recycling_allocator.hpp"

#include <memory>

namespace vantel {

namespace {

struct free_bytes {
    uint32_t length;
    void operator()(uint8_t* bytes) const { block_pool::release(bytes, length); }
};

} // namespace

uint8_t* new_document_bytes(uint32_t length) { return static_cast<uint8_t*>(block_pool::allocate(length)); }

bson adopt_document_bytes(uint8_t* bytes, uint32_t length) {
    // The owner frees the bytes also when making its count or the view fails.
    std::shared_ptr<const void> owner(bytes, free_bytes{length}, recycling_allocator<uint8_t>());
    return bson::view_of(std::move(owner), bytes, length);
}

} // namespace vantel
