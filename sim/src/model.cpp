/*
 * Moves the motors through time and derives levels and flags from the board's registers. advance
 * steps each motor that no world drives, using speed() except in mode 3, which runs to a goal; a
 * world-driven motor reports the speed the world gave it.
 */
#include "sim/model.hpp"

#include "coprocessor/register_map.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

double pwm_speed(const motor_state& m) {
    // A pwm above FullPwm counts as FullPwm.
    const double duty = std::min<uint16_t>(m.pwm, FullPwm) * TicksPerSecondPerPwm;
    if (m.direction == 2) return duty;
    if (m.direction == 1) return -duty;
    return 0; // off and brake both hold the shaft still
}

void advance_motor(motor_state& m, double seconds) {
    if (m.mode != 3) {
        m.position += m.speed() * seconds;
        return;
    }
    // Mode 3 lands exactly on the goal instead of stepping past it: from 95 to 100 at 1000
    // ticks/s, 0.01 s allows 10 ticks, so the position becomes 100.
    const double remaining = m.goal_position - m.position;
    const double step = std::abs(static_cast<double>(m.goal_velocity)) * seconds;
    if (std::abs(remaining) <= step)
        m.position = m.goal_position;
    else
        m.position += remaining > 0 ? step : -step;
}

} // namespace

double motor_state::speed() const {
    if (world_driven) return world_speed;
    switch (mode) {
    case 0: return pwm_speed(*this);
    case 1: return goal_velocity;
    case 3: {
        const double remaining = goal_position - position;
        const double magnitude = std::abs(static_cast<double>(goal_velocity));
        return remaining > 0 ? magnitude : remaining < 0 ? -magnitude : 0;
    }
    default: return 0;
    }
}

uint16_t physical_model::digital_inputs() const {
    uint16_t levels = 0;
    for (unsigned line = 0; line < DigitalLines; ++line) {
        const uint16_t bit = static_cast<uint16_t>(1u << line);
        bool high;
        // An output line reads back its own level whatever drives it outside; a floating input
        // reads its pull-up.
        if (digital_directions & bit)
            high = digital_outputs & bit;
        else if (line_drives[line] == line_drive::floating)
            high = digital_pullups & bit;
        else
            high = line_drives[line] == line_drive::high;
        if (high) levels |= bit;
    }
    return levels;
}

uint8_t physical_model::motor_done_flags() const {
    uint8_t flags = 0;
    for (uint8_t port = 0; port < MotorPorts; ++port)
        if (motors[port].done()) flags |= Private::reg::motorDoneBit(port);
    return flags;
}

bool physical_model::led() const { return digital_outputs & Private::reg::LedMask; }

void physical_model::advance(double seconds) {
    // Written this way round so that NaN is refused along with zero and negative times.
    if (!(seconds > 0)) return;
    for (auto& m : motors)
        if (!m.world_driven) advance_motor(m, seconds);
}

} // namespace sim
