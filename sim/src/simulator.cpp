/*
 * Guards one physical model, and an optional world around it, for the socket server's thread and
 * for callers in the same process. Time moves on demand: calls that depend on motion first run
 * advance_locked() under _mutex, which brings the model up to the present. The server and its path
 * sit under a separate _server_mutex, and no method here locks one mutex while it holds the other.
 * After a world is loaded, or its robot placed or reset, the model is refreshed before the lock is
 * released.
 */
#include "sim/simulator.hpp"

#include "seqpacket_server.hpp"
#include "sim/frame.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

simulator::simulator() : _last_advance(std::chrono::steady_clock::now()) {}

// The server's handler captures this object, so its thread has to be joined before the members go
// away.
simulator::~simulator() { stop(); }

void simulator::start(const std::string& path) {
    std::lock_guard<std::mutex> lock(_server_mutex);
    if (_server) throw std::runtime_error("the simulator already listens on " + _path);
    // If the constructor throws, _server stays null and _path keeps its old value, so start() can
    // be called again.
    _server = std::make_unique<seqpacket_server>(
        path, [this](const uint8_t* frame, std::size_t size) { return exchange(frame, size); });
    _path = path;
}

void simulator::stop() {
    // The server thread takes _mutex for each frame, never _server_mutex, so joining it
    // here cannot deadlock.
    std::lock_guard<std::mutex> lock(_server_mutex);
    // _path is kept, so socket_path() still gives the last path after a stop.
    _server.reset();
}

bool simulator::running() const {
    std::lock_guard<std::mutex> lock(_server_mutex);
    return _server != nullptr;
}

std::string simulator::socket_path() const {
    std::lock_guard<std::mutex> lock(_server_mutex);
    return _path;
}

// The caller must hold _mutex. Without a world the whole elapsed time goes to the model in one
// piece; with one it is cut into steps and the rest is carried over.
void simulator::advance_locked() {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - _last_advance).count();
    _last_advance = now;
    if (!_world) {
        _model.advance(elapsed);
        return;
    }
    // Whole steps only, so a run depends on the commands and the seed, not on when the
    // links happen to ask. A stall of the process is not replayed beyond MaxCatchUp.
    constexpr double MaxCatchUp = 1.0;
    const double step = _world->config().step;
    // With a step of 0.001 s, a lag of 0.0004 s and 0.0021 s elapsed, the lag becomes 0.0025 s:
    // two steps run and 0.0005 s waits for the next call. A stall of 5 s counts as 1 s.
    _world_lag = std::min(_world_lag + std::max(elapsed, 0.0), MaxCatchUp);
    for (; _world_lag >= step; _world_lag -= step) {
        _world->step(_model);
        _model.advance(step);
    }
}

void simulator::load_world(world_config config) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Time up to now belongs to the previous state; the new world starts with no lag.
    advance_locked();
    _world = std::make_unique<world>(std::move(config));
    _world_lag = 0;
    _world->refresh(_model);
}

bool simulator::has_world() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _world != nullptr;
}

std::optional<world_reading> simulator::world_state() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_world) return std::nullopt;
    advance_locked();
    return _world->reading(_model);
}

std::optional<world_config> simulator::world_description() const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_world) return std::nullopt;
    return _world->config();
}

std::optional<std::string> simulator::place(const pose& p) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_world) return std::string("no world is loaded");
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.heading))
        return std::string("a pose is three finite numbers");
    // The time already elapsed is spent at the old pose, so the robot does not drive on from the
    // new one for a period before the call.
    advance_locked();
    if (auto why = _world->blocked(p)) return why;
    _world->place(p);
    _world->refresh(_model);
    return std::nullopt;
}

bool simulator::reset_world() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_world) return false;
    advance_locked();
    _world->reset();
    _world->refresh(_model);
    return true;
}

std::vector<uint8_t> simulator::exchange(const uint8_t* frame, std::size_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    advance_locked();
    frame_reply reply = handle_frame(_model, frame, size);
    // Counts bad frames too, so _bad_frames is a part of this total.
    ++_frames;
    if (!reply.in_step) ++_bad_frames;
    // A member of a local is not moved implicitly on return, so the move spares a copy.
    return std::move(reply.bytes);
}

// A line past the end is ignored. With a world loaded, a line bound to a bumper is overwritten at
// the next world step; analog ports bound to a sensor behave alike.
void simulator::set_digital(unsigned line, line_drive drive) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (line < DigitalLines) _model.line_drives[line] = drive;
}

void simulator::set_analog(unsigned port, uint16_t value) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (port < AnalogPorts) _model.analog[port] = value;
}

void simulator::set_accel(axes value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _model.accel = value;
}

void simulator::set_gyro(axes value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _model.gyro = value;
}

void simulator::set_magneto(axes value) {
    std::lock_guard<std::mutex> lock(_mutex);
    _model.magneto = value;
}

void simulator::set_battery_raw(uint16_t raw) {
    std::lock_guard<std::mutex> lock(_mutex);
    _model.battery_raw = raw;
}

void simulator::set_firmware_version(uint16_t version) {
    std::lock_guard<std::mutex> lock(_mutex);
    _model.firmware_version = version;
}

void simulator::set_motor_position(unsigned port, double ticks) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Done before the write, or the motion since the last call would be added on top of the
    // position set here.
    advance_locked();
    if (port < MotorPorts) _model.motors[port].position = ticks;
}

// Returns a copy, so the caller can read it without the lock while the server goes on.
physical_model simulator::snapshot() {
    std::lock_guard<std::mutex> lock(_mutex);
    advance_locked();
    return _model;
}

// Each of these getters takes its own snapshot, so two calls in a row may show different instants;
// use one snapshot() for values that must match. A port out of range gives a default state.
motor_state simulator::motor(unsigned port) { return port < MotorPorts ? snapshot().motors[port] : motor_state{}; }

servo_state simulator::servo(unsigned port) { return port < ServoPorts ? snapshot().servos[port] : servo_state{}; }

uint16_t simulator::digital_inputs() { return snapshot().digital_inputs(); }

uint16_t simulator::digital_outputs() { return snapshot().digital_outputs; }

uint16_t simulator::digital_directions() { return snapshot().digital_directions; }

uint16_t simulator::digital_pullups() { return snapshot().digital_pullups; }

uint8_t simulator::analog_pullups() { return snapshot().analog_pullups; }

bool simulator::led() { return snapshot().led(); }

// The two locks are taken one after the other, so the frame counts and the connection count may
// stem from slightly different moments.
frame_counts simulator::counts() const {
    frame_counts counts;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        counts.frames = _frames;
        counts.bad_frames = _bad_frames;
    }
    std::lock_guard<std::mutex> lock(_server_mutex);
    counts.connections = _server ? _server->connections() : 0u;
    return counts;
}

} // namespace sim
