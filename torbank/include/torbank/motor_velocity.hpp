#pragma once
// Velocity of the motors whose register slot has no velocity register: in frame revision 3
// the velocity addresses of slots 2 and 3 (motor ports 3 and 2) overlap the PWM registers,
// so reading them would report PWM bytes as a number. Their velocity is derived instead from
// successive positions, in the published position's unit: ticks per second, taken over the
// cycles of the last 100 ms (over the last cycle when cycles are further apart), rounded to
// the nearest integer. The first cycle reports 0; a position counter that is reset or set
// shows as a jump for one such span. Main thread only.

#include <torbank/robot_state.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>

// True when the motor port's slot has a velocity register of its own.
bool has_velocity_register(uint8_t port);

class derived_velocity {
public:
    using clock = std::chrono::steady_clock;

    // Takes the positions of `state`, decoded from the image read at `now`, and fills the
    // velocity of each motor without a velocity register.
    void update(robot_state& state, clock::time_point now);

private:
    struct sample {
        clock::time_point time;
        int32_t position;
    };
    std::array<std::deque<sample>, 4> _samples;
};
