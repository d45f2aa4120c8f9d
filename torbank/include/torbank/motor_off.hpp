#pragma once
// One motor off: PWM 0 (which sets open-loop mode first) and direction off. Every per-motor
// stop of torbank (a commander that left, a lease that ran out) goes through here; stopping
// everything at once is one frame of its own (Private::stopEverything).

#include <cstdint>

void motor_off(uint8_t port);
