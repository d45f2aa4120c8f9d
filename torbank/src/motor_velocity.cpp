/*
 * Derives a velocity for motor ports without a velocity register from their change of position
 * over roughly the last 100 ms. Each update adds one sample per such port, drops those no longer
 * needed and divides the distance by the time since the oldest one kept.
 */
#include <torbank/motor_velocity.hpp>

#include <coprocessor/register_accessors.hpp>

#include <cmath>
#include <limits>

namespace {

constexpr std::chrono::milliseconds Span{100};
constexpr uint8_t SlotsWithVelocity = 2;

// 50 ticks in 0.1 s give 500. The clamp comes before the cast, which is undefined for a double
// outside int32.
int32_t ticks_per_second(int64_t ticks, std::chrono::duration<double> elapsed) {
    const double rate = std::round(static_cast<double>(ticks) / elapsed.count());
    constexpr double Highest = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::fmax(-Highest, std::fmin(Highest, rate)));
}

} // namespace

bool has_velocity_register(uint8_t port) { return fix_port(port) < SlotsWithVelocity; }

void derived_velocity::update(robot_state& state, clock::time_point now) {
    for (uint8_t port = 0; port < _samples.size() && port < state.motors.size(); ++port) {
        if (has_velocity_register(port)) continue;
        motor_state_entry& motor = state.motors[port];
        std::deque<sample>& samples = _samples[port];
        samples.push_back({now, motor.position});
        // Keep as the oldest the newest sample that is at least a span old.
        while (samples.size() > 1 && samples[1].time <= now - Span) samples.pop_front();
        const sample& from = samples.front();
        // The first sample is compared with itself, so no time has passed and the velocity is 0.
        // Subtracting in 64 bits keeps distant positions from overflowing.
        motor.velocity =
            now > from.time ? ticks_per_second(int64_t(motor.position) - from.position, now - from.time) : 0;
    }
}
