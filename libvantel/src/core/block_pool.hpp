#pragma once
// Short blocks kept per thread for the next allocation, so that a document, its handles and
// its packets' paths cost no heap call in a steady flow. A flat-out flow keeps thousands of
// them alive at once, far beyond glibc's thread cache, and its heap then takes a lock that the
// gateway's loop and its I/O thread contend for whenever one frees what the other made.
//
// A block goes home when freed: on the thread that took it, into that thread's list; on any
// other, onto a lock-free list of the taking thread's, which that thread empties when its own
// runs out. A thread's lists outlive it (the next thread to start takes them over), so a block
// freed late always has a home. Blocks are kept, not given back to the heap: a thread holds
// as many as it once had out at the same time.

#include <cstddef>

namespace vantel {
namespace block_pool {

// Every block is aligned to this (a bson_t asks for 128).
constexpr size_t alignment = 128;
// The longest request served from the lists; a longer one goes to the heap.
constexpr size_t max_pooled = 4096;

// `bytes` of room aligned to `alignment`; throws std::bad_alloc.
void* allocate(size_t bytes);
// Frees `p`, taken by allocate(`bytes`) on any thread.
void release(void* p, size_t bytes) noexcept;

// Free blocks in the calling thread's own list, for tests.
size_t kept_here();

} // namespace block_pool
} // namespace vantel
