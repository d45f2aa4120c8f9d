// The low-battery alarm timer and its player.

#include <torbank/alarm.hpp>

#include <support/process.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using clock = low_battery_alarm::clock;
using std::chrono::milliseconds;

// Elapsed time in these tests is only the offset added to start, since due takes the present as an
// argument.
const clock::time_point start{std::chrono::hours(1000)};

// At 6000 ms the five-second wait is over, so the level alone decides. NAN compares false with any
// number, hence no alarm.
TEST(alarm, needs_a_level_strictly_below_the_threshold) {
    struct level_case {
        float level;
        bool due;
    };
    const level_case cases[] = {{5.0f, true}, {5.4999f, true}, {5.5f, false}, {7.4f, false}, {NAN, false}};
    for (const level_case& c : cases) {
        low_battery_alarm alarm(start);
        EXPECT_EQ(alarm.due(c.level, 5.5f, start + milliseconds(6000)), c.due) << c.level;
    }
}

TEST(alarm, sounds_only_after_more_than_five_seconds) {
    low_battery_alarm alarm(start);
    EXPECT_FALSE(alarm.due(5.0f, 5.5f, start + milliseconds(1)));
    EXPECT_FALSE(alarm.due(5.0f, 5.5f, start + milliseconds(5000)));
    EXPECT_TRUE(alarm.due(5.0f, 5.5f, start + milliseconds(5001)));
    // Sounding at 5001 restarts the wait: 10001 is exactly 5000 ms later and still quiet, 10002 is
    // the first to exceed it.
    EXPECT_FALSE(alarm.due(5.0f, 5.5f, start + milliseconds(5002)));
    EXPECT_FALSE(alarm.due(5.0f, 5.5f, start + milliseconds(10001)));
    EXPECT_TRUE(alarm.due(5.0f, 5.5f, start + milliseconds(10002)));
}

// A quiet spell does not move the timer: the next low reading sounds at once if it is late enough.
TEST(alarm, quiet_readings_leave_the_timer_alone) {
    low_battery_alarm alarm(start);
    // Had this reading restarted the timer, the low one 1 ms later would stay silent.
    EXPECT_FALSE(alarm.due(7.0f, 5.5f, start + milliseconds(8000)));
    EXPECT_TRUE(alarm.due(5.0f, 5.5f, start + milliseconds(8001)));
}

} // namespace

// Without the player the alarm must say so once instead of letting the shell fail at every
// alarm; finding it goes by the PATH, as the shell would.
TEST(alarm, finds_the_player_on_the_path_only) {
    const char* saved = std::getenv("PATH");
    const std::string restore = saved ? saved : "";
    pellar_test::temp_dir empty, with_player;
    const std::string player = with_player.file("aplay");
    std::ofstream(player) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(player, std::filesystem::perms::owner_all);
    const std::string not_executable = empty.file("aplay");
    std::ofstream(not_executable) << "not a program\n";

    ::setenv("PATH", empty.path().c_str(), 1);
    EXPECT_FALSE(low_battery_alarm::player_found());
    ::setenv("PATH", (empty.path() + ":" + with_player.path()).c_str(), 1);
    EXPECT_TRUE(low_battery_alarm::player_found());
    ::setenv("PATH", restore.c_str(), 1);
}
