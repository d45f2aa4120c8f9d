/*
 * Moves a two-wheeled robot through a flat arena and writes what its sensors would read into the
 * physical model. Each step turns motor commands into wheel travel, the travel into a pose pushed
 * clear of the walls, and the pose into analog values, bumper lines and IMU axes. Noise comes from
 * one generator seeded by the config, so equal commands over equal steps repeat a run. place() and
 * reset() change the pose but not the model, so the caller has to refresh it afterwards.
 */
#include "sim/world.hpp"

#include "geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

constexpr uint16_t AnalogFullScale = 4095; // the board's 12-bit converter
constexpr double ContactMargin = 0.001;    // a bumper feels a wall this close
constexpr int PushOutPasses = 4;           // enough to settle into a corner

vec2 v(point p) { return {p.x, p.y}; }
point pt(vec2 p) { return {p.x, p.y}; }
segment seg(const std::array<point, 2>& s) { return {v(s[0]), v(s[1])}; }

// Clamped before the cast, so 40000 becomes 32767 instead of wrapping to a negative number.
int16_t saturate16(double value) { return static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0))); }

uint16_t analog_value(double value) {
    return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, double(AnalogFullScale))));
}

// Angle from `from` counter-clockwise up to `to`, in [0, 2 pi).
double sweep(double from, double to) {
    // fmod keeps the sign of the difference: from 3 to 1 gives -2, which the next line turns into
    // about 4.28.
    const double d = std::fmod(to - from, 2 * M_PI);
    return d < 0 ? d + 2 * M_PI : d;
}

} // namespace

world::world(world_config config) : _config(std::move(config)), _noise(_config.seed) {
    const double w = _config.width, h = _config.height;
    // The arena's edges, the walls and the obstacles' edges share one list, which beams, contacts
    // and the push-out all scan.
    _segments = {
        {point{0, 0}, point{w, 0}}, {point{w, 0}, point{w, h}}, {point{w, h}, point{0, h}}, {point{0, h}, point{0, 0}}};
    for (const auto& wall : _config.walls) _segments.push_back(wall);
    for (const auto& polygon : _config.obstacles)
        for (std::size_t i = 0; i < polygon.size(); ++i)
            _segments.push_back({polygon[i], polygon[(i + 1) % polygon.size()]});
    reset();
}

// Gives the first reason found, in the order arena, walls, obstacles. Touching at exactly the body
// radius is allowed.
std::optional<std::string> world::blocked(const pose& p) const {
    const double r = _config.robot.body_radius;
    if (p.x - r < 0 || p.y - r < 0 || p.x + r > _config.width || p.y + r > _config.height)
        return std::string("the robot's body reaches outside the arena");
    const vec2 c{p.x, p.y};
    for (std::size_t i = 0; i < _config.walls.size(); ++i)
        if (distance(seg(_config.walls[i]), c) < r) return "the robot's body overlaps wall " + std::to_string(i);
    for (std::size_t i = 0; i < _config.obstacles.size(); ++i) {
        std::vector<vec2> polygon;
        for (const point& q : _config.obstacles[i]) polygon.push_back(v(q));
        // The edge distances alone are not enough: a centre deep inside a large obstacle can be
        // farther than the radius from every edge.
        bool overlaps = inside(polygon, c);
        for (std::size_t k = 0; k < polygon.size() && !overlaps; ++k)
            overlaps = distance({polygon[k], polygon[(k + 1) % polygon.size()]}, c) < r;
        if (overlaps) return "the robot's body overlaps obstacle " + std::to_string(i);
    }
    return std::nullopt;
}

bool world::place(const pose& p) {
    if (blocked(p)) return false;
    _pose = {p.x, p.y, wrap_angle(p.heading)};
    // Clearing the forward speed as well keeps the jump from showing up as an acceleration in the
    // next sense().
    _left_speed = _right_speed = _forward_speed = 0;
    return true;
}

void world::reset() {
    _pose = _config.robot.start;
    _left_speed = _right_speed = _forward_speed = 0;
    // Reseeding makes the noise after a reset repeat the noise after loading.
    _noise.seed(_config.seed);
}

// Gives ticks per second. The top speed is in radians per second: 2 pi with 1000 ticks per
// revolution gives 1000.
double world::commanded_speed(const motor_state& m) const {
    const double top = _config.robot.top_speed / (2 * M_PI) * _config.robot.ticks_per_revolution;
    switch (m.mode) {
    case 0: {
        const double duty = std::min<uint16_t>(m.pwm, FullPwm) / double(FullPwm) * top;
        // Direction 2 drives forward and 1 backward; any other value asks for a stop.
        return m.direction == 2 ? duty : m.direction == 1 ? -duty : 0;
    }
    case 1: return std::clamp<double>(m.goal_velocity, -top, top);
    case 3: {
        const double remaining = m.goal_position - m.position;
        // The sign of the goal velocity is dropped, since the side the goal lies on decides the
        // direction.
        const double magnitude = std::min(std::abs(double(m.goal_velocity)), top);
        return remaining > 0 ? magnitude : remaining < 0 ? -magnitude : 0;
    }
    default: return 0;
    }
}

double world::drive_wheel(motor_state& m, double& speed) {
    const double dt = _config.step;
    // The exact share of the gap that a first-order lag closes in one step: 0.001 s with a time
    // constant of 0.1 s gives about 0.00995. It stays below 1 for any step, so the speed cannot
    // overshoot.
    const double alpha = 1 - std::exp(-dt / _config.robot.time_constant);
    speed += (commanded_speed(m) - speed) * alpha;
    const double before = m.position;
    const double remaining = m.goal_position - m.position;
    m.position += speed * dt;
    // The product is zero or negative once the goal is reached or crossed: with goal 100, a move
    // from 99.5 to 100.3 gives -0.3 * 0.5, and the position is set back to 100.
    if (m.mode == 3 && remaining != 0 && (m.goal_position - m.position) * remaining <= 0) {
        // A position move ends on its goal and holds there.
        m.position = m.goal_position;
        speed = 0;
    }
    m.world_driven = true;
    m.world_speed = speed;
    // Taken after the snap to the goal, so the body does not travel the part that was cut off.
    return m.position - before;
}

void world::move_body(double distance_m, double turn) {
    // Half the turn is added so that the straight move follows the chord of the arc: heading 0 and
    // a turn of 0.1 move along 0.05.
    const double heading = _pose.heading + turn / 2;
    vec2 c{_pose.x + std::cos(heading) * distance_m, _pose.y + std::sin(heading) * distance_m};
    const double r = _config.robot.body_radius;
    // The body is a disc: whatever it would overlap pushes it back out along the contact
    // normal, so it stops at a wall head-on and slides along one it meets at an angle.
    for (int pass = 0; pass < PushOutPasses; ++pass) {
        // Leaving one wall can push the body into another, so passes repeat until one moves
        // nothing or the limit is reached.
        bool moved = false;
        for (const auto& s : _segments) {
            const vec2 q = closest_point(seg(s), c);
            const vec2 away = c - q;
            const double d = length(away);
            // At distance zero there is no direction to push in, so that segment is skipped.
            if (d >= r || d <= 0) continue;
            // With radius 0.10 and distance 0.08 the offset is scaled by 1.25, which puts the
            // centre exactly one radius from the wall.
            c = q + away * (r / d);
            moved = true;
        }
        if (!moved) break;
    }
    _pose = {c.x, c.y, wrap_angle(_pose.heading + turn)};
}

void world::step(physical_model& model) {
    const robot_config& rc = _config.robot;
    const double dt = _config.step;
    // The body moves by what the encoders counted, less the slip, so the two always agree.
    const double metres_per_tick = 2 * M_PI * rc.wheel_radius / rc.ticks_per_revolution * (1 - rc.slip);
    const double left = drive_wheel(model.motors[rc.left_motor], _left_speed) * metres_per_tick;
    const double right = drive_wheel(model.motors[rc.right_motor], _right_speed) * metres_per_tick;
    // Positive is counter-clockwise: 0.02 m on the right and 0.01 m on the left with a track of
    // 0.2 m turn by 0.05 rad.
    const double turn = (right - left) / rc.track;
    const pose before = _pose;
    move_body((left + right) / 2, turn);
    // Measured from the pose after the push-out, so a robot held by a wall reads no forward speed
    // although its wheels turn.
    const double forward =
        ((_pose.x - before.x) * std::cos(_pose.heading) + (_pose.y - before.y) * std::sin(_pose.heading)) / dt;
    sense(model, forward, turn / dt);
}

pose world::sensor_pose(const range_sensor& s, const physical_model& model) const {
    // The servo angle adds to the mount: a pulse of 1800 us turns the beam by 0.3 * pi / 2, or 27
    // degrees.
    double heading = s.mount.heading;
    // 1500 us looks along the mount, 500 and 2500 us a quarter turn to either side.
    if (s.servo >= 0) heading += (model.servos[s.servo].pulse - 1500.0) / 1000.0 * (M_PI / 2);
    const vec2 at = v({_pose.x, _pose.y}) + rotated({s.mount.x, s.mount.y}, _pose.heading);
    return {at.x, at.y, wrap_angle(_pose.heading + heading)};
}

double world::beam(const pose& origin, double max_range, bool& hit) const {
    const vec2 o{origin.x, origin.y};
    const vec2 dir{std::cos(origin.heading), std::sin(origin.heading)};
    double nearest = max_range;
    hit = false;
    for (const auto& s : _segments) {
        const double t = ray_hit(o, dir, seg(s));
        // The equal sign lets a wall at exactly max_range count as a hit.
        if (t >= 0 && t <= nearest) {
            nearest = t;
            hit = true;
        }
    }
    return nearest;
}

// Interpolates between neighbouring curve points and holds the end readings outside them. Between
// 0.15 m at 1370 and 0.20 m at 1065, a distance of 0.16 m gives 1370 - 0.2 * 305 = 1309.
uint16_t world::range_value(const range_sensor& s, double distance_m) const {
    const auto& c = s.curve;
    if (distance_m <= c.front()[0]) return analog_value(c.front()[1]);
    for (std::size_t i = 1; i < c.size(); ++i) {
        if (distance_m > c[i][0]) continue;
        const double t = (distance_m - c[i - 1][0]) / (c[i][0] - c[i - 1][0]);
        return analog_value(c[i - 1][1] + t * (c[i][1] - c[i - 1][1]));
    }
    return analog_value(c.back()[1]);
}

bool world::on_dark(point p) const {
    const vec2 q = v(p);
    // Lines are tested first and win over patches, so a light patch does not hide a line.
    for (const auto& line : _config.lines) {
        const std::size_t n = line.points.size();
        // Four points make three pieces when open; a closed line adds a fourth from the last point
        // back to the first.
        for (std::size_t i = 0; i + 1 < n + (line.closed ? 1 : 0); ++i)
            if (distance({v(line.points[i]), v(line.points[(i + 1) % n])}, q) <= line.width / 2) return true;
    }
    bool dark = false;
    for (const auto& patch : _config.patches) {
        std::vector<vec2> polygon;
        for (const point& k : patch.points) polygon.push_back(v(k));
        if (inside(polygon, q)) dark = patch.dark; // later patches lie on top
    }
    return dark;
}

std::vector<double> world::contact_bearings() const {
    std::vector<double> bearings;
    const vec2 c{_pose.x, _pose.y};
    for (const auto& s : _segments) {
        const vec2 q = closest_point(seg(s), c);
        // The push-out leaves the centre at about one radius from the wall; without the margin,
        // rounding could release a bumper that is in contact.
        if (length(q - c) <= _config.robot.body_radius + ContactMargin)
            bearings.push_back(wrap_angle(std::atan2(q.y - c.y, q.x - c.x) - _pose.heading));
    }
    return bearings;
}

void world::sense(physical_model& model, double forward_speed, double turn_rate) {
    const robot_config& rc = _config.robot;
    // Made afresh on each call, so no value it may hold back survives into the next step or past a
    // reset.
    std::normal_distribution<double> gauss(0, 1);
    for (const range_sensor& s : rc.ranges) {
        bool hit = false;
        const double d = beam(sensor_pose(s, model), s.max_range, hit);
        // Noise is in converter counts. A number is drawn even when the noise is 0, so adding or
        // reordering sensors changes the noise of those that follow.
        model.analog[s.port] = analog_value(range_value(s, d) + s.noise * gauss(_noise));
    }
    for (const floor_sensor& s : rc.floors) {
        const vec2 at = v({_pose.x, _pose.y}) + rotated({s.mount.x, s.mount.y}, _pose.heading);
        model.analog[s.port] = analog_value((on_dark(pt(at)) ? s.dark : s.light) + s.noise * gauss(_noise));
    }
    const std::vector<double> contacts = contact_bearings();
    for (const bumper& b : rc.bumpers) {
        // Comparing sweeps from the arc's start also works across the wrap at pi. For an arc from
        // -0.5 to 0.5, a contact at 0.2 gives 0.7 against 1.0 and presses; one at 3.0 gives 3.5
        // and does not.
        const bool pressed = std::any_of(contacts.begin(), contacts.end(),
                                         [&](double a) { return sweep(b.from, a) <= sweep(b.from, b.to); });
        model.line_drives[b.line] = pressed ? line_drive::low : line_drive::high;
    }
    const double dt = _config.step;
    const double ahead = (forward_speed - _forward_speed) / dt;
    _forward_speed = forward_speed;
    model.gyro = {0, 0, saturate16(turn_rate * rc.imu.gyro)};
    // The sideways part is speed times turn rate: 0.5 m/s at 2 rad/s is 1 m/s2. The vertical axis
    // reads gravity even at rest.
    model.accel = {saturate16(ahead * rc.imu.accel), saturate16(forward_speed * turn_rate * rc.imu.accel),
                   saturate16(9.81 * rc.imu.accel)};
    // The field points along the arena's x axis, seen from the body: a heading of pi / 2 puts it
    // all on the negative y axis.
    model.magneto = {saturate16(rc.imu.magneto * std::cos(_pose.heading)),
                     saturate16(-rc.imu.magneto * std::sin(_pose.heading)), 0};
}

// Distances are traced anew from the present pose without noise, while the values are those last
// stored in the model, so the two need not match exactly.
world_reading world::reading(const physical_model& model) const {
    world_reading r;
    r.robot = _pose;
    for (const range_sensor& s : _config.robot.ranges) {
        const pose from = sensor_pose(s, model);
        bool hit = false;
        const double d = beam(from, s.max_range, hit);
        r.ranges.push_back({s.port,
                            {from.x, from.y},
                            {from.x + std::cos(from.heading) * d, from.y + std::sin(from.heading) * d},
                            d,
                            hit,
                            model.analog[s.port]});
    }
    for (const floor_sensor& s : _config.robot.floors) r.floor_values.push_back(model.analog[s.port]);
    for (const bumper& b : _config.robot.bumpers)
        r.bumpers_pressed.push_back(model.line_drives[b.line] == line_drive::low);
    r.touching = !contact_bearings().empty();
    return r;
}

} // namespace sim
