#include "core/block_pool.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace vantel {
namespace block_pool {

namespace {

// Blocks of 128, 256, ... 4096 bytes, cut from slabs of one size class each. A slab's first
// bytes name the lists it belongs to: a block finds its home from its address, on a line that
// its neighbours keep warm, rather than from a word of its own that nothing else touches.
constexpr size_t class_count = 6;
constexpr size_t smallest_block = 128;
constexpr size_t slab_size = 64 * 1024;
constexpr size_t slab_header = alignment;

constexpr size_t block_size(size_t k) { return smallest_block << k; }

static_assert(block_size(class_count - 1) == max_pooled, "the largest class serves max_pooled");
static_assert(smallest_block == 128, "class_of counts from 2^7");
static_assert(slab_header % alignment == 0 && smallest_block % alignment == 0, "every block is aligned");

size_t class_of(size_t bytes) {
    if (bytes <= smallest_block) return 0;
    // The bit length of bytes - 1 is that of the smallest power of two holding `bytes`.
    return static_cast<size_t>(64 - __builtin_clzll(static_cast<unsigned long long>(bytes - 1))) - 7;
}

struct lists {
    struct size_class {
        alignas(64) void* local = nullptr; // free blocks, linked through each one's first word
        char* fresh = nullptr;             // the part of the newest slab not cut yet
        char* fresh_end = nullptr;
        // Freed by other threads, pushed without a lock; on a line of its own, so that those
        // pushes do not take the owner's line away from it.
        alignas(64) std::atomic<void*> returned{nullptr};
    };
    size_class classes[class_count];
};

struct slab {
    lists* owner;
};

void*& next_of(void* block) { return *static_cast<void**>(block); }

lists* owner_of(void* block) {
    const auto at = reinterpret_cast<uintptr_t>(block) & ~static_cast<uintptr_t>(slab_size - 1);
    return reinterpret_cast<slab*>(at)->owner;
}

// Lists whose thread has ended, for the next thread to take over, and the lists of threads
// that allocate while they end (their own lists already handed on), which are taken under a
// lock. Never destroyed, since a block may be freed while static objects are.
std::mutex& shared_lock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

std::vector<lists*>& orphans() {
    static std::vector<lists*>* const all = new std::vector<lists*>();
    return *all;
}

lists& late_lists() {
    static lists* const late = new lists();
    return *late;
}

// Trivially destructible, so that they may still be read while the thread's objects go. In
// the initial TLS block: read on every allocation and free, where the general model costs a
// call each time; two words fit in what a library loaded later may still take.
__attribute__((tls_model("initial-exec"))) thread_local lists* here = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool ended = false;

struct retirement {
    ~retirement() {
        lists* l = here;
        here = nullptr;
        ended = true;
        if (l == nullptr) return;
        std::lock_guard<std::mutex> guard(shared_lock());
        orphans().push_back(l);
    }
};

lists* mine() {
    if (here != nullptr || ended) return here;
    static thread_local retirement at_exit;
    (void)at_exit;
    {
        std::lock_guard<std::mutex> guard(shared_lock());
        if (!orphans().empty()) {
            here = orphans().back();
            orphans().pop_back();
        }
    }
    if (here == nullptr) here = new lists();
    return here;
}

void* take(lists& l, size_t k) {
    lists::size_class& c = l.classes[k];
    // What other threads gave back becomes this thread's own once its own run out.
    if (c.local == nullptr && c.returned.load(std::memory_order_relaxed) != nullptr)
        c.local = c.returned.exchange(nullptr, std::memory_order_acquire);
    if (c.local != nullptr) {
        void* block = c.local;
        c.local = next_of(block);
        return block;
    }
    if (c.fresh == c.fresh_end) {
        // Cut as it is used, so that a slab's pages are touched only once blocks are needed.
        char* s = static_cast<char*>(::operator new(slab_size, std::align_val_t(slab_size)));
        reinterpret_cast<slab*>(s)->owner = &l;
        c.fresh = s + slab_header;
        c.fresh_end = c.fresh + (slab_size - slab_header) / block_size(k) * block_size(k);
    }
    void* block = c.fresh;
    c.fresh += block_size(k);
    return block;
}

} // namespace

void* allocate(size_t bytes) {
    if (bytes > max_pooled) return ::operator new(bytes, std::align_val_t(alignment));
    const size_t k = class_of(bytes);
    lists* l = mine();
    if (l != nullptr) return take(*l, k);
    std::lock_guard<std::mutex> guard(shared_lock());
    return take(late_lists(), k);
}

void release(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes > max_pooled) {
        ::operator delete(p, std::align_val_t(alignment));
        return;
    }
    lists* owner = owner_of(p);
    lists::size_class& c = owner->classes[class_of(bytes)];
    if (owner == here) {
        next_of(p) = c.local;
        c.local = p;
        return;
    }
    void* head = c.returned.load(std::memory_order_relaxed);
    do {
        next_of(p) = head;
    } while (!c.returned.compare_exchange_weak(head, p, std::memory_order_release, std::memory_order_relaxed));
}

size_t kept_here() {
    size_t kept = 0;
    if (here == nullptr) return 0;
    for (const lists::size_class& c : here->classes)
        for (void* block = c.local; block != nullptr; block = next_of(block)) ++kept;
    return kept;
}

} // namespace block_pool
} // namespace vantel
