/*
 * Pins down the limits that decide when a queue accepts a packet, when a slow reader is held or
 * closed, when reading from a connection pauses, and how long to sleep between sends. The
 * functions take plain values and return a decision, so the tests need no connection or clock and
 * pass times in as nanosecond numbers. Most cases come in pairs on either side of a limit, to show
 * whether the limit itself is in or out.
 */
#include "transport/flow_control.hpp"

#include <gtest/gtest.h>

using namespace vantel::flow_control;

namespace {

// 1000 bytes and 10 packets. A queue_fill lists the two the other way round, packets first.
const queue_bounds bounds{1000, 10};

TEST(flow_control, a_packet_fits_within_both_bounds_and_alone_whatever_its_length) {
    const struct {
        queue_fill fill;
        uint64_t length;
        bool fits;
    } cases[] = {
        {{0, 0}, 5000, true},                         // alone, longer than the byte bound
        {{1, 500}, 500, true},                        // exactly at the byte bound
        {{1, 500}, 501, false}, {{9, 100}, 10, true}, // the tenth packet
        {{10, 100}, 10, false},                       // an eleventh
    };
    for (const auto& c : cases)
        EXPECT_EQ(fits(c.fill, c.length, bounds), c.fits)
            << c.fill.packets << " / " << c.fill.bytes << " + " << c.length;
}

TEST(flow_control, half_the_bound_counts_in_bytes_or_in_packets) {
    // Exactly half is not yet over, and either measure alone is enough: 501 bytes, or 6 packets
    // holding no bytes.
    EXPECT_FALSE(over_half({5, 500}, bounds));
    EXPECT_TRUE(over_half({5, 501}, bounds));
    EXPECT_TRUE(over_half({6, 0}, bounds));
}

TEST(flow_control, a_burst_is_a_send_within_the_window_of_the_previous_one) {
    EXPECT_TRUE(in_burst(1000000, 1000000));
    EXPECT_TRUE(in_burst(1000000 + burst_window_ns - 1, 1000000));
    EXPECT_FALSE(in_burst(1000000 + burst_window_ns, 1000000));
    EXPECT_FALSE(in_burst(burst_window_ns, 0)) << "a connection that never sent is in no burst";
}

TEST(flow_control, a_hold_lasts_while_the_reader_takes_and_a_patient_one_until_its_stall_bound) {
    const int64_t stall = 2000000000;
    const int64_t taking = 10 * taking_window_ns, over = taking - 100;
    // Last taken at `taking`, over the bound for only 100 ns: the window since the last take runs
    // out first.
    EXPECT_EQ(hold_ends({taking, over, false}, stall), taking + taking_window_ns);
    // Over for long: the hold window ends first, however recently the reader took.
    const int64_t long_over = taking - hold_window_ns + 1000;
    // This hold ends 1000 ns after `taking`, sooner than the taking window would end it. The
    // patient reader below has the same times but ignores both windows and gets the stall bound
    // counted from its last take.
    EXPECT_EQ(hold_ends({taking, long_over, false}, stall), long_over + hold_window_ns);
    EXPECT_EQ(hold_ends({taking, long_over, true}, stall), taking + stall);
}

TEST(flow_control, a_reader_over_its_bound_holds_heavy_sources_and_is_closed_once_stuck_or_far_behind) {
    // The end of a hold is compared with now, and an end equal to now already counts as up, as the
    // last row shows.
    const int64_t now = 1000, later = 2000;
    const struct {
        int64_t ends;
        uint64_t bytes;
        uint32_t added;
        over_bound expected;
    } cases[] = {
        {later, 1500, 1, over_bound::queue},                       // a light source
        {later, 1500, light_source_packets, over_bound::queue},    // its last light packet
        {later, 1500, light_source_packets + 1, over_bound::hold}, // then it is held
        {later, 2000, 1, over_bound::hold},                        // twice the bound: no light source
        {later, 3999, 100, over_bound::hold},
        {later, 4000, 1, over_bound::close}, // four times the bound
        {now, 1500, 1, over_bound::close},   // its time is up
    };
    for (const auto& c : cases)
        EXPECT_EQ(on_reader_over_bound(now, c.ends, c.bytes, c.added, bounds), c.expected)
            << c.ends << " / " << c.bytes << " / " << c.added;
}

// The gap between the two limits keeps reading from flipping on and off with every packet around
// one value.
TEST(flow_control, reading_stops_at_the_incoming_bound_and_resumes_at_half) {
    EXPECT_FALSE(stop_reading(max_incoming - 1));
    EXPECT_TRUE(stop_reading(max_incoming));
    EXPECT_FALSE(resume_reading(max_incoming / 2 + 1));
    EXPECT_TRUE(resume_reading(max_incoming / 2));
}

TEST(flow_control, sleep_interval_follows_the_backlog) {
    // The rows fit a step of a tenth of the way to a target: 5000 with no backlog, otherwise
    // interval / hint but at least 1000. For 10000 and 5 the target is 2000, a tenth of 8000 is
    // 800, giving 9200.
    const struct {
        uint16_t interval, hint, expected;
    } cases[] = {
        {10000, 0, 9500}, {9500, 0, 9050},   {9050, 0, 8645}, // idle from the start
        {5000, 1, 5000},  {5000, 10, 4600},                   // backlog of one, of ten
        {10000, 5, 9200}, {1000, 2, 1000},                    // d >= 1000 gives d / 10
        {1000, 1, 1000},  {65535, 0, 59481},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_sleep_time(c.interval, c.hint), c.expected) << c.interval << " / " << c.hint;
    }
    uint16_t from_above = 10000;
    uint16_t from_below = 1000;
    for (int i = 0; i < 200; ++i) {
        from_above = next_sleep_time(from_above, 0);
        from_below = next_sleep_time(from_below, 0);
    }
    EXPECT_EQ(from_above, 5000);
    // A tenth of a gap of 9 is under one, so once truncated it adds nothing at 4991; the range
    // allows for a climb that stops short.
    EXPECT_GE(from_below, 4991);
    EXPECT_LE(from_below, 5000);
}

} // namespace
