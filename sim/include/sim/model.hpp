#pragma once
// The simulated robot hardware behind the co-processor: one physical model that both frame
// revisions' register maps read and write. Motors are indexed by their physical port
// (0 to 3), never by a register slot. Not thread-safe: sim::simulator serialises access.

#include <array>
#include <cstdint>

namespace sim {

constexpr unsigned DigitalLines = 16;
constexpr unsigned AnalogPorts = 6;
constexpr unsigned MotorPorts = 4;
constexpr unsigned ServoPorts = 4;

// Motion model constants. Speeds are in position-counter ticks per second.
constexpr double TicksPerSecondPerPwm = 2.5; // full duty 400 runs at 1000 ticks/s
constexpr uint16_t FullPwm = 400;

// Defaults of a freshly powered board.
constexpr uint16_t DefaultBatteryRaw = 818; // about 7.4 V, a healthy two-cell pack
constexpr uint16_t DefaultFirmwareVersion = 1;
constexpr int16_t DefaultGravityZ = 1000; // accelerometer counts for 1 g (milli-g)
constexpr uint16_t DefaultServoPulse = 1500;

// What drives a digital line from outside the board.
enum class line_drive : uint8_t { floating, low, high };

struct axes {
    int16_t x = 0;
    int16_t y = 0;
    int16_t z = 0;
};

struct motor_state {
    uint8_t mode = 0;          // 0 PWM, 1 velocity, 2 idle, 3 position
    uint8_t direction = 0;     // PWM mode only: 0 off, 1 negative, 2 positive, 3 brake
    uint16_t pwm = 0;          // duty as written; speeds saturate at FullPwm
    int16_t goal_velocity = 0; // ticks per second (velocity and position modes)
    int32_t goal_position = 0; // ticks
    double position = 0;       // ticks, integrated over time
    // Register order: +0 p, +2 pd, +4 i, +6 id, +8 d, +10 dd.
    std::array<int16_t, 6> pid_gains{};
    // A wheel of a loaded world: the world moves its counter, at the speed it reached.
    bool world_driven = false;
    double world_speed = 0; // ticks per second

    // Clear only while a position move has not reached its goal.
    bool done() const { return !(mode == 3 && position != static_cast<double>(goal_position)); }
    // Signed speed the motor runs at now, in ticks per second.
    double speed() const;
};

struct servo_state {
    bool enabled = false;
    uint16_t pulse = DefaultServoPulse; // microseconds as written
};

struct physical_model {
    std::array<line_drive, DigitalLines> line_drives{}; // all floating
    uint16_t digital_outputs = 0;
    uint16_t digital_directions = 0; // bit set: the line is an output
    uint16_t digital_pullups = 0;
    std::array<uint16_t, AnalogPorts> analog{};
    uint8_t analog_pullups = 0;
    axes accel{0, 0, DefaultGravityZ};
    axes gyro{};
    axes magneto{};
    uint16_t battery_raw = DefaultBatteryRaw;
    uint16_t firmware_version = DefaultFirmwareVersion;
    std::array<servo_state, ServoPorts> servos{};
    std::array<motor_state, MotorPorts> motors{};

    // Level read on each line: an output reads what it drives; an input reads its outside
    // drive, and a floating input reads its pull-up.
    uint16_t digital_inputs() const;
    // Bit p = done flag of motor port p.
    uint8_t motor_done_flags() const;
    bool led() const;
    // Moves every motor not driven by a world for `seconds` of simulated time (negative
    // counts as 0).
    void advance(double seconds);
};

} // namespace sim
