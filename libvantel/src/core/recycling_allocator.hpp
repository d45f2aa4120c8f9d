#pragma once
// An allocator for std::allocate_shared and the shared counts of documents, taking its blocks
// from block_pool: a bson_t asks for 128-byte alignment, which glibc serves outside its thread
// cache at several times the cost of a malloc, and the bus makes and drops a few documents
// per packet, freeing many of them on another thread than the one that made them.

#include "core/block_pool.hpp"

#include <cstddef>

namespace vantel {

template <class T>
class recycling_allocator {
public:
    using value_type = T;
    static_assert(alignof(T) <= block_pool::alignment, "block_pool serves no stricter alignment");

    recycling_allocator() = default;
    template <class U>
    recycling_allocator(const recycling_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(block_pool::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { block_pool::release(p, n * sizeof(T)); }

    friend bool operator==(const recycling_allocator&, const recycling_allocator&) { return true; }
    friend bool operator!=(const recycling_allocator&, const recycling_allocator&) { return false; }
};

} // namespace vantel
