// The settings globals, their document and the pause a cycle makes.

#include <torbank/settings.hpp>

#include <gtest/gtest.h>

#include <climits>

namespace {

// Both globals are read as they stand, so a test that changes them in the same process has to
// restore them. 5.5 is exact in binary, which makes plain equality fit for the float.
TEST(settings, start_at_15000_microseconds_and_5_5_volts) {
    EXPECT_EQ(robot_update_delay, 15000);
    EXPECT_EQ(low_volt_warn_thresh, 5.5f);
}

TEST(settings, document_has_the_threshold_widened_then_the_delay) {
    bson_t* doc = settings_to_bson(6.1f, -7);
    bson_iter_t iter;
    ASSERT_TRUE(bson_iter_init(&iter, doc));
    ASSERT_TRUE(bson_iter_next(&iter));
    EXPECT_STREQ(bson_iter_key(&iter), "low_voltage_threshold");
    ASSERT_EQ(bson_iter_type(&iter), BSON_TYPE_DOUBLE);
    // 6.1f widens to about 6.0999999, not to the double 6.1, so the expected value has to go
    // through float as well.
    EXPECT_EQ(bson_iter_double(&iter), double(6.1f));
    ASSERT_TRUE(bson_iter_next(&iter));
    EXPECT_STREQ(bson_iter_key(&iter), "update_delay");
    ASSERT_EQ(bson_iter_type(&iter), BSON_TYPE_INT32);
    EXPECT_EQ(bson_iter_int32(&iter), -7);
    EXPECT_FALSE(bson_iter_next(&iter));
    bson_destroy(doc);
}

// useconds_t is unsigned: without the clamp, -1 would turn into 4294967295 microseconds, a pause
// of over 71 minutes.
TEST(settings, negative_delays_pause_not_at_all) {
    EXPECT_EQ(cycle_pause(15000), 15000u);
    EXPECT_EQ(cycle_pause(INT_MAX), static_cast<useconds_t>(INT_MAX));
    EXPECT_EQ(cycle_pause(0), 0u);
    EXPECT_EQ(cycle_pause(-1), 0u);
    EXPECT_EQ(cycle_pause(INT_MIN), 0u);
}

} // namespace
