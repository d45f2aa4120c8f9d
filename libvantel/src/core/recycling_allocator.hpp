#pragma once
// An allocator for std::allocate_shared that keeps freed blocks in a small list per thread.
// A bson_t asks for 128-byte alignment, which glibc serves outside its thread cache at
// several times the cost of a malloc (and frees into its slower bins), and the bus makes and
// drops a few documents per packet. A block freed on another thread than the one that made it
// joins the freeing thread's list.

#include <cstddef>
#include <new>

namespace vantel {

template <class T>
class recycling_allocator {
public:
    using value_type = T;

    recycling_allocator() = default;
    template <class U>
    recycling_allocator(const recycling_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1 && !thread_closed) {
            free_list& list = blocks();
            if (list.count > 0) return static_cast<T*>(list.slots[--list.count]);
        }
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1 && !thread_closed) {
            free_list& list = blocks();
            if (list.count < max_kept) {
                list.slots[list.count++] = p;
                return;
            }
        }
        ::operator delete(p, std::align_val_t(alignof(T)));
    }

    friend bool operator==(const recycling_allocator&, const recycling_allocator&) { return true; }
    friend bool operator!=(const recycling_allocator&, const recycling_allocator&) { return false; }

private:
    static constexpr int max_kept = 32;

    struct free_list {
        void* slots[max_kept];
        int count = 0;
        ~free_list() {
            // Blocks freed later on this thread (by its other thread-local or static objects)
            // go back to the heap.
            thread_closed = true;
            while (count > 0) ::operator delete(slots[--count], std::align_val_t(alignof(T)));
        }
    };

    static free_list& blocks() {
        thread_local free_list list;
        return list;
    }

    // Trivially destructible, so it may still be read while the thread's lists are destroyed.
    static thread_local bool thread_closed;
};

template <class T>
thread_local bool recycling_allocator<T>::thread_closed = false;

} // namespace vantel
