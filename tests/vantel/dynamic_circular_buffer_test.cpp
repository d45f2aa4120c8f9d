/*
 * Checks a byte ring buffer that grows on demand by comparing what comes out with what went in.
 * Each test builds its own buffer of 4 or 8 bytes; the ordering tests move the read position with
 * a read or a discard, then write so that the data wraps or outgrows the storage. Capacity is
 * compared as well as content, because wrapping and clear() must both leave it alone.
 */
#include "transport/dynamic_circular_buffer.hpp"

#include <gtest/gtest.h>

#include <vector>

using vantel::dynamic_circular_buffer;

namespace {

// Cuts the vector to the count read() returns, so asking for 100 bytes when 11 are stored gives
// 11.
std::vector<uint8_t> read_all(dynamic_circular_buffer& buffer, uint32_t ask) {
    std::vector<uint8_t> out(ask);
    out.resize(buffer.read(out.data(), ask));
    return out;
}

TEST(dynamic_circular_buffer, data_wraps_at_the_end_of_the_storage) {
    dynamic_circular_buffer buffer(4);
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4, 5, 6};
    buffer.write(first, 3);
    EXPECT_EQ(read_all(buffer, 2), (std::vector<uint8_t>{1, 2}));
    buffer.write(second, 3); // fills positions 3, 0, 1
    EXPECT_EQ(buffer.capacity(), 4u);
    EXPECT_EQ(read_all(buffer, 4), (std::vector<uint8_t>{3, 4, 5, 6}));
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(dynamic_circular_buffer, growing_keeps_wrapped_bytes_in_order) {
    dynamic_circular_buffer buffer(4);
    const uint8_t head[] = {9, 9, 9, 1};
    buffer.write(head, 4);
    ASSERT_EQ(buffer.discard(3), 3u); // the one stored byte now sits at the last position
    const uint8_t more[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    buffer.write(more, 10);
    // One byte held plus 10 written makes 11, and the storage grows to twice that.
    EXPECT_EQ(buffer.capacity(), 22u);
    EXPECT_EQ(read_all(buffer, 100), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(dynamic_circular_buffer, read_and_discard_take_at_most_the_size) {
    dynamic_circular_buffer buffer(8);
    const uint8_t data[] = {1, 2, 3};
    buffer.write(data, 3);
    EXPECT_EQ(buffer.discard(5), 3u);
    EXPECT_EQ(buffer.discard(1), 0u);
    buffer.write(data, 3);
    EXPECT_EQ(read_all(buffer, 10).size(), 3u);
    buffer.write(data, 2);
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 8u);
    buffer.write(data, 1);
    EXPECT_EQ(read_all(buffer, 10), (std::vector<uint8_t>{1}));
}

TEST(dynamic_circular_buffer, growing_past_a_million_bytes_warns) {
    dynamic_circular_buffer buffer(4);
    testing::internal::CaptureStderr();
    // Exactly a million bytes stays silent; one more writes the warning.
    buffer.resize_backing(1000000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    buffer.resize_backing(1000001);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: Dynamic circular buffer has grown to 1000001\n");
    EXPECT_EQ(buffer.capacity(), 1000001u);
}

} // namespace
