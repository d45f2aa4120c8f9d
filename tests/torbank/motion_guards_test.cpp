// What decides whether a motor or servo command may run: its lateness, and the emergency
// stop's latch.

#include <torbank/command_age.hpp>
#include <torbank/estop_latch.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Stamps run on the sender's clock; only how much longer than the quickest delivery a
// packet took counts, each sender on its own.
TEST(command_age, lateness_is_counted_from_each_sender_s_quickest_delivery) {
    command_age ages;
    const command_age::clock::time_point start = command_age::clock::now();
    EXPECT_EQ(ages.lateness(1, {1000, 0}, start), microseconds(0));
    EXPECT_EQ(ages.lateness(1, {1000, 500000}, start + milliseconds(700)), microseconds(200000));
    EXPECT_EQ(ages.lateness(2, {5, 0}, start + milliseconds(700)), microseconds(0));
    // A quicker delivery is the new baseline; a later clock of the sender is no lateness.
    EXPECT_EQ(ages.lateness(1, {4000, 0}, start + milliseconds(800)), microseconds(0));
    EXPECT_EQ(ages.lateness(1, {4001, 0}, start + milliseconds(2800)), microseconds(1000000));
    ages.forget(1);
    EXPECT_EQ(ages.lateness(1, {1, 0}, start + milliseconds(2800)), microseconds(0));
}

vantel::bson estop_state(const std::string& json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
    EXPECT_NE(doc, nullptr) << json;
    return vantel::bson(doc, true);
}

const char* const Pressed = R"({"engaged": true, "since": 1767000000.5})";
const char* const PressedAgain = R"({"engaged": true, "since": 1767000009.25})";
const char* const Released = R"({"engaged": false, "since": 0.0})";

// Only a reset followed by pellar-estop saying "not engaged" releases the latch.
TEST(estop_latch, holds_until_a_reset_and_a_release_in_that_order) {
    using change = estop_latch::change;
    estop_latch latch(false);
    EXPECT_EQ(latch.on_state(estop_state(Released)), change::none);
    EXPECT_EQ(latch.on_state(estop_state(Pressed)), change::engaged);
    EXPECT_EQ(latch.on_state(estop_state(Pressed)), change::none);
    EXPECT_EQ(latch.on_state(estop_state(Released)), change::none) << "no reset was asked for";
    EXPECT_TRUE(latch.engaged());
    latch.on_reset();
    EXPECT_EQ(latch.on_state(estop_state(Pressed)), change::none) << "the same press, still engaged";
    EXPECT_EQ(latch.on_state(estop_state(Released)), change::released);
    EXPECT_FALSE(latch.engaged());
    latch.on_reset();
    EXPECT_EQ(latch.on_state(estop_state(Pressed)), change::engaged) << "a reset before a press counts for nothing";
    EXPECT_EQ(latch.on_state(estop_state(Released)), change::none);
}

TEST(estop_latch, a_press_during_a_reset_cancels_it_and_bad_documents_change_nothing) {
    using change = estop_latch::change;
    estop_latch latch(true, 1767000000.5);
    EXPECT_TRUE(latch.engaged());
    latch.on_reset();
    EXPECT_EQ(latch.on_state(estop_state(PressedAgain)), change::none);
    EXPECT_EQ(latch.on_state(estop_state(Released)), change::none);
    for (const char* bad : {R"({})", R"({"engaged": 0})", R"({"engaged": "false"})"}) {
        SCOPED_TRACE(bad);
        latch.on_reset();
        EXPECT_EQ(latch.on_state(estop_state(bad)), change::none);
        EXPECT_TRUE(latch.engaged());
    }
}

} // namespace
