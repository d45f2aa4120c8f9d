/*
 * Exercises a store of heap buffers kept for reuse: which kept buffer serves a requested length,
 * and how many are kept at all. Giving a buffer back hands over its ownership, and taking one
 * returns it to the caller, so the tests free just what they took.
 */
#include "transport/document_buffers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using vantel::document_buffers;

namespace {

const size_t mib = 1024 * 1024;

// Allocated with malloc to match the std::free that ends a taken buffer's life.
document_buffers::buffer fresh(size_t capacity) { return {static_cast<uint8_t*>(std::malloc(capacity)), capacity}; }

TEST(document_buffers, a_kept_buffer_serves_a_length_it_holds_within_twice) {
    struct kept_case {
        const char* name;
        size_t capacity, length;
        bool served;
    };
    const kept_case cases[] = {
        {"exact fit", mib, mib, true},
        {"twice the length", 2 * mib, mib, true},
        {"more than twice", 2 * mib + 2, mib, false},
        {"too short", mib, mib + 1, false},
    };
    for (const kept_case& c : cases) {
        SCOPED_TRACE(c.name);
        document_buffers buffers;
        const document_buffers::buffer given = fresh(c.capacity);
        buffers.give_back(given);
        const document_buffers::buffer taken = buffers.take(c.length);
        EXPECT_EQ(taken.bytes, c.served ? given.bytes : nullptr);
        // A refused buffer still belongs to `buffers`, so there is nothing to free here.
        if (!c.served) continue;
        EXPECT_EQ(taken.capacity, c.capacity);
        EXPECT_EQ(buffers.take(c.length).bytes, nullptr) << "handed out once";
        std::free(taken.bytes);
    }
}

TEST(document_buffers, the_smallest_fitting_buffer_goes_first) {
    document_buffers buffers;
    // The larger one is given back first and both hold 1 MiB, so neither fit nor the order of
    // return alone would put the small one ahead.
    const document_buffers::buffer large = fresh(mib + mib / 2), small = fresh(mib);
    buffers.give_back(large);
    buffers.give_back(small);
    const document_buffers::buffer first = buffers.take(mib);
    const document_buffers::buffer second = buffers.take(mib);
    EXPECT_EQ(first.bytes, small.bytes);
    EXPECT_EQ(second.bytes, large.bytes);
    std::free(first.bytes);
    std::free(second.bytes);
}

// Beyond either limit a buffer given back is freed (LeakSanitizer would see it otherwise).
TEST(document_buffers, no_more_than_the_limits_are_kept) {
    struct limit_case {
        const char* name;
        size_t capacity;
        size_t given;
        size_t kept;
    };
    // In the second case each buffer is just over half the byte limit, so one fits, two together
    // exceed it, and only one of the three stays.
    const limit_case cases[] = {
        {"count", mib, document_buffers::max_kept + 2, document_buffers::max_kept},
        {"bytes", document_buffers::max_kept_bytes / 2 + 1, 3, 1},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        document_buffers buffers;
        for (size_t i = 0; i < c.given; ++i) buffers.give_back(fresh(c.capacity));
        std::vector<document_buffers::buffer> taken;
        // Takes until nothing is left, which counts the kept buffers through the public calls
        // alone.
        for (document_buffers::buffer b = buffers.take(c.capacity); b.bytes != nullptr; b = buffers.take(c.capacity))
            taken.push_back(b);
        EXPECT_EQ(taken.size(), c.kept);
        for (const auto& b : taken) std::free(b.bytes);
    }
}

} // namespace
