#pragma once
// The low-battery alarm: while the battery is below the threshold, the sound starts at most
// once per 5 seconds, and the first time no earlier than 5 seconds after start-up.

#include <chrono>

class low_battery_alarm {
public:
    using clock = std::chrono::system_clock;

    explicit low_battery_alarm(clock::time_point start) : _last(start) {}

    // True when the sound is due now (the level is strictly below the threshold and more
    // than 5 seconds have passed since the last sound); it then counts as sounded at `now`.
    // A level that is not a number is never below.
    bool due(float level, float threshold, clock::time_point now);

    // Starts the alarm sound in the background through the shell; never waits for it and
    // ignores its outcome. Without "aplay" on the PATH (looked up at the first alarm) it
    // writes one warning, once, and stays silent.
    static void sound();

    // Whether "aplay" is an executable file in a folder of the PATH.
    static bool player_found();

private:
    clock::time_point _last;
};
