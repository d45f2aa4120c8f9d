/*
 * Checks where a pooled block ends up after its release: back with the thread that took it, with a
 * later thread once that one has ended, or outside the pool when it is too long. The tests see
 * this from outside, by comparing the addresses of a second round of allocations with the first
 * and by reading the calling thread's kept count. Each release passes the size the block was
 * requested with.
 */
#include "core/block_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace pool = vantel::block_pool;

// All blocks are held at the same time, so their addresses must differ from one another.
std::vector<void*> take(size_t count, size_t bytes) {
    std::vector<void*> blocks;
    for (size_t i = 0; i < count; ++i) blocks.push_back(pool::allocate(bytes));
    return blocks;
}

void give_back(const std::vector<void*>& blocks, size_t bytes) {
    for (void* b : blocks) pool::release(b, bytes);
}

TEST(block_pool, blocks_are_aligned_and_reused_by_their_thread_per_size) {
    for (const size_t bytes : {size_t{1}, size_t{128}, size_t{129}, size_t{700}, pool::max_pooled}) {
        SCOPED_TRACE(bytes);
        const std::vector<void*> first = take(8, bytes);
        for (void* b : first) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % pool::alignment, 0u);
        // Every byte asked for is the caller's.
        for (void* b : first) std::fill_n(static_cast<unsigned char*>(b), bytes, 0xab);
        give_back(first, bytes);
        const std::vector<void*> again = take(8, bytes);
        // Compared as sets, because the order in which blocks are reused does not matter here.
        EXPECT_EQ(std::set<void*>(again.begin(), again.end()), std::set<void*>(first.begin(), first.end()));
        give_back(again, bytes);
    }
}

TEST(block_pool, a_long_request_goes_to_the_heap) {
    const size_t kept = pool::kept_here();
    void* long_block = pool::allocate(pool::max_pooled + 1);
    std::fill_n(static_cast<unsigned char*>(long_block), pool::max_pooled + 1, 0xcd);
    pool::release(long_block, pool::max_pooled + 1);
    EXPECT_EQ(pool::kept_here(), kept);
}

TEST(block_pool, blocks_freed_on_another_thread_go_back_to_the_thread_that_took_them) {
    const std::vector<void*> made = take(200, 64);
    std::thread freeing([&] {
        // Read inside the freeing thread, since the count is that of the calling thread.
        const size_t kept = pool::kept_here();
        give_back(made, 64);
        // None of them joined the freeing thread's lists.
        EXPECT_EQ(pool::kept_here(), kept);
    });
    // The join puts all 200 releases before the next round of allocations; without it some blocks
    // might not be back yet and the sets could differ.
    freeing.join();
    const std::vector<void*> again = take(200, 64);
    EXPECT_EQ(std::set<void*>(again.begin(), again.end()), std::set<void*>(made.begin(), made.end()));
    give_back(again, 64);
}

TEST(block_pool, blocks_outliving_their_thread_are_freed_and_its_lists_taken_over) {
    std::vector<void*> made;
    // Joining at once ends the owning thread while its 50 blocks are still in use, and makes
    // `made` safe to read here.
    std::thread([&] { made = take(50, 300); }).join();
    // Freed after their thread ended: they join its lists, which the next thread takes over.
    give_back(made, 300);
    std::set<void*> reused;
    std::thread([&] {
        const std::vector<void*> again = take(50, 300);
        reused.insert(again.begin(), again.end());
        give_back(again, 300);
    }).join();
    EXPECT_EQ(reused, std::set<void*>(made.begin(), made.end()));
}

TEST(block_pool, threads_freeing_each_others_blocks_at_once_lose_none) {
    // Each thread frees what the other made while making more; under the thread sanitizer this
    // checks the lock-free return path.
    constexpr int rounds = 2000;
    std::vector<void*> handed[2];
    std::mutex lock;
    const auto work = [&](int self) {
        for (int i = 0; i < rounds; ++i) {
            void* mine = pool::allocate(100);
            static_cast<unsigned char*>(mine)[0] = static_cast<unsigned char>(i);
            void* theirs = nullptr;
            {
                // The lock guards only the two lists. Allocation and release stay outside it so
                // that they can really overlap between the threads.
                std::lock_guard<std::mutex> guard(lock);
                handed[self].push_back(mine);
                if (!handed[1 - self].empty()) {
                    theirs = handed[1 - self].back();
                    handed[1 - self].pop_back();
                }
            }
            // `theirs` is still null when the other thread had nothing waiting, so this also
            // releases null.
            pool::release(theirs, 100);
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    // Blocks still listed after both joins are all in use at once, so an address seen twice means
    // one block had two owners.
    std::set<void*> left;
    for (auto& list : handed)
        for (void* p : list) EXPECT_TRUE(left.insert(p).second) << "a block handed out twice";
    for (auto& list : handed) give_back(list, 100);
}

} // namespace
