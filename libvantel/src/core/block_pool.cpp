#include "core/block_pool.hpp"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace vantel {
namespace block_pool {

namespace {

// Blocks of 128, 256, ... 4096 bytes; the last word of each names the lists it belongs to.
constexpr size_t class_count = 6;
constexpr size_t smallest_block = 128;
// What one class keeps at most in a thread's own list: enough for a burst of documents in
// flight, little once it is over.
constexpr size_t kept_bytes_per_class = 512 * 1024;
constexpr size_t min_kept_per_class = 64;

constexpr size_t block_size(size_t k) { return smallest_block << k; }

static_assert(block_size(class_count - 1) - sizeof(void*) == max_pooled, "the largest class serves max_pooled");

size_t class_of(size_t bytes) {
    size_t k = 0;
    while (block_size(k) - sizeof(void*) < bytes) ++k;
    return k;
}

size_t max_kept(size_t k) {
    const size_t by_bytes = kept_bytes_per_class / block_size(k);
    return by_bytes > min_kept_per_class ? by_bytes : min_kept_per_class;
}

struct lists {
    struct size_class {
        void* local = nullptr; // this thread's own, linked through each block's first word
        size_t count = 0;
        std::atomic<void*> returned{nullptr}; // freed by other threads, pushed without a lock
    };
    size_class classes[class_count];
};

void*& next_of(void* block) { return *static_cast<void**>(block); }

lists*& owner_of(void* block, size_t size) {
    return *reinterpret_cast<lists**>(static_cast<char*>(block) + size - sizeof(void*));
}

void* new_block(size_t size) { return ::operator new(size, std::align_val_t(alignment)); }

void delete_block(void* block) noexcept { ::operator delete(block, std::align_val_t(alignment)); }

// Lists whose thread has ended, for the next thread to take over; never destroyed, since a
// block may be freed while static objects are.
std::mutex& orphans_lock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

std::vector<lists*>& orphans() {
    static std::vector<lists*>* const all = new std::vector<lists*>();
    return *all;
}

// Trivially destructible, so that they may still be read while the thread's objects go.
thread_local lists* here = nullptr;
thread_local bool ended = false;

void retire() {
    lists* l = here;
    here = nullptr;
    ended = true;
    if (l == nullptr) return;
    for (lists::size_class& c : l->classes) {
        while (c.local != nullptr) {
            void* block = c.local;
            c.local = next_of(block);
            delete_block(block);
        }
        c.count = 0;
    }
    std::lock_guard<std::mutex> guard(orphans_lock());
    orphans().push_back(l);
}

struct retirement {
    ~retirement() { retire(); }
};

lists* mine() {
    if (here != nullptr || ended) return here;
    static thread_local retirement at_exit;
    (void)at_exit;
    {
        std::lock_guard<std::mutex> guard(orphans_lock());
        if (!orphans().empty()) {
            here = orphans().back();
            orphans().pop_back();
        }
    }
    if (here == nullptr) here = new lists();
    return here;
}

// What other threads gave back becomes this thread's own.
void take_returned(lists::size_class& c) {
    void* taken = c.returned.exchange(nullptr, std::memory_order_acquire);
    c.local = taken;
    c.count = 0;
    for (void* block = taken; block != nullptr; block = next_of(block)) ++c.count;
}

} // namespace

void* allocate(size_t bytes) {
    if (bytes > max_pooled) return new_block(bytes);
    const size_t k = class_of(bytes);
    lists* l = mine();
    if (l != nullptr) {
        lists::size_class& c = l->classes[k];
        if (c.local == nullptr && c.returned.load(std::memory_order_relaxed) != nullptr) take_returned(c);
        if (c.local != nullptr) {
            void* block = c.local;
            c.local = next_of(block);
            --c.count;
            return block;
        }
    }
    void* block = new_block(block_size(k));
    owner_of(block, block_size(k)) = l;
    return block;
}

void release(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (bytes > max_pooled) {
        delete_block(p);
        return;
    }
    const size_t k = class_of(bytes);
    lists* owner = owner_of(p, block_size(k));
    if (owner == nullptr) {
        delete_block(p);
        return;
    }
    lists::size_class& c = owner->classes[k];
    if (owner == here) {
        if (c.count >= max_kept(k)) {
            delete_block(p);
            return;
        }
        next_of(p) = c.local;
        c.local = p;
        ++c.count;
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
    for (const lists::size_class& c : here->classes) kept += c.count;
    return kept;
}

} // namespace block_pool
} // namespace vantel
