#pragma once
// A flat 2D world around the simulated board: a differential-drive robot in a walled arena
// with obstacles and floor markings, and sensors bound to the board's ports. The world
// drives the wheel motors' position counters and the bound inputs of the physical model;
// everything else on the board behaves as without a world. Not thread-safe: sim::simulator
// serialises access. Metres, radians, seconds; headings counter-clockwise from +x.

#include "sim/model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

struct point {
    double x = 0;
    double y = 0;
};

struct pose {
    double x = 0;
    double y = 0;
    double heading = 0;
};

struct floor_line {
    std::vector<point> points;
    double width = 0.02;
    bool closed = false;
};

struct floor_patch {
    std::vector<point> points;
    bool dark = true;
};

// An infrared ranger on an analog port: the reading follows `curve` (distance, value pairs
// by rising distance, interpolated linearly) for the nearest wall along the beam.
struct range_sensor {
    unsigned port = 0;
    pose mount;             // in the robot's frame
    int servo = -1;         // servo port that pans it, or -1
    double max_range = 0.8; // beyond it the sensor reads the curve's far end
    double noise = 0;       // standard deviation, in reading counts
    std::vector<std::array<double, 2>> curve;
};

// A floor reflectance sensor on an analog port: `dark` over a line or dark patch.
struct floor_sensor {
    unsigned port = 0;
    point mount;
    uint16_t dark = 3600;
    uint16_t light = 300;
    double noise = 0;
};

// A bumper on a digital line, pressed while the body touches something between the bearings
// `from` and `to` (robot frame, counter-clockwise). Pressed pulls the line low, released
// drives it high.
struct bumper {
    unsigned line = 0;
    double from = -M_PI / 2;
    double to = M_PI / 2;
};

struct imu_scales {
    double gyro = 939.7;        // counts per rad/s (16.4 per degree/s)
    double accel = 1000 / 9.81; // counts per m/s^2 (1000 per g)
    double magneto = 400;       // counts of the horizontal field, which points along +x
};

struct robot_config {
    pose start;
    double body_radius = 0.09;
    unsigned left_motor = 0;
    unsigned right_motor = 1;
    double wheel_radius = 0.03;
    double track = 0.15;
    double ticks_per_revolution = 1000;
    double top_speed = 10;       // wheel rad/s at full PWM
    double time_constant = 0.05; // first-order response of the wheel speed
    double slip = 0;             // fraction of wheel travel lost on the floor
    std::vector<range_sensor> ranges;
    std::vector<floor_sensor> floors;
    std::vector<bumper> bumpers;
    imu_scales imu;
};

struct world_config {
    std::string name;
    double width = 2; // arena: walls around [0, width] x [0, height]
    double height = 2;
    std::vector<std::array<point, 2>> walls;
    std::vector<std::vector<point>> obstacles;
    std::vector<floor_line> lines;
    std::vector<floor_patch> patches;
    robot_config robot;
    uint32_t seed = 1;
    double step = 0.001;
};

// What the sensors see now, for displays.
struct range_reading {
    unsigned port;
    point from; // world frame
    point to;   // where the beam ends: the hit, or its full range
    double distance;
    bool hit;
    uint16_t value;
};

struct world_reading {
    pose robot;
    std::vector<range_reading> ranges;
    std::vector<uint16_t> floor_values;
    std::vector<bool> bumpers_pressed;
    bool touching = false;
};

class world {
public:
    explicit world(world_config config);

    const world_config& config() const { return _config; }
    const pose& robot() const { return _pose; }
    // Why the robot cannot stand at `p` (overlaps a wall or obstacle, or is outside the
    // arena), or nothing when it can.
    std::optional<std::string> blocked(const pose& p) const;
    // Puts the robot at `p` at rest; false (and nothing changes) when blocked.
    bool place(const pose& p);
    // Back to the start pose at rest, the noise sequence from its seed again.
    void reset();

    // One fixed step: wheels from the motor registers, the body, then every bound input.
    void step(physical_model& model);
    // Brings the bound inputs up to date with the robot at rest (after place or reset).
    void refresh(physical_model& model) { sense(model, 0, 0); }
    world_reading reading(const physical_model& model) const;

private:
    double commanded_speed(const motor_state& m) const; // ticks/s
    // Ticks the wheel turned in this step.
    double drive_wheel(motor_state& m, double& speed);
    void move_body(double distance, double turn);
    void sense(physical_model& model, double forward_speed, double turn_rate);
    double beam(const pose& origin, double max_range, bool& hit) const;
    bool on_dark(point p) const;
    std::vector<double> contact_bearings() const;
    pose sensor_pose(const range_sensor& s, const physical_model& model) const;
    uint16_t range_value(const range_sensor& s, double distance) const;

    world_config _config;
    pose _pose;
    double _left_speed = 0; // ticks/s
    double _right_speed = 0;
    double _forward_speed = 0; // m/s, as the body moved in the last step
    std::mt19937 _noise;
    std::vector<std::array<point, 2>> _segments; // arena, walls and obstacle edges
};

} // namespace sim
