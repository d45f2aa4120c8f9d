#pragma once
// The daemon's two run-time settings and their "torbank/torbank_state" document.

#include <bson/bson.h>

#include <cstdint>
#include <unistd.h>

// Pause at the end of each cycle in microseconds; 0 runs the cycles back to back.
// Main thread only (the settings command runs inside spin_once).
extern int32_t robot_update_delay;
// Battery level in volts below which the low-battery alarm sounds. Main thread only.
extern float low_volt_warn_thresh;

// A new document (caller owns it): "low_voltage_threshold" (double), "update_delay" (int32).
bson_t* settings_to_bson(float low_voltage_threshold, int32_t update_delay);

// The pause a cycle makes for `update_delay`. The settings command admits 0 to 1000000 only;
// a negative delay pauses not at all rather than, as an unsigned count, for over an hour.
useconds_t cycle_pause(int32_t update_delay);
