#include "sim/simulator.hpp"

#include "seqpacket_server.hpp"
#include "sim/frame.hpp"

#include <stdexcept>

namespace sim {

simulator::simulator() : last_advance_(std::chrono::steady_clock::now()) {}

simulator::~simulator() { stop(); }

void simulator::start(const std::string& path) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    if (server_) throw std::runtime_error("the simulator already listens on " + path_);
    server_ = std::make_unique<seqpacket_server>(
        path, [this](const uint8_t* frame, std::size_t size) { return exchange(frame, size); });
    path_ = path;
}

void simulator::stop() {
    // The server thread takes mutex_ for each frame, never server_mutex_, so joining it
    // here cannot deadlock.
    std::lock_guard<std::mutex> lock(server_mutex_);
    server_.reset();
}

bool simulator::running() const {
    std::lock_guard<std::mutex> lock(server_mutex_);
    return server_ != nullptr;
}

std::string simulator::socket_path() const {
    std::lock_guard<std::mutex> lock(server_mutex_);
    return path_;
}

void simulator::advance_locked() {
    const auto now = std::chrono::steady_clock::now();
    model_.advance(std::chrono::duration<double>(now - last_advance_).count());
    last_advance_ = now;
}

std::vector<uint8_t> simulator::exchange(const uint8_t* frame, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    advance_locked();
    frame_reply reply = handle_frame(model_, frame, size);
    ++frames_;
    if (!reply.in_step) ++bad_frames_;
    return std::move(reply.bytes);
}

void simulator::set_digital(unsigned line, line_drive drive) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (line < DigitalLines) model_.line_drives[line] = drive;
}

void simulator::set_analog(unsigned port, uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (port < AnalogPorts) model_.analog[port] = value;
}

void simulator::set_accel(axes value) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.accel = value;
}

void simulator::set_gyro(axes value) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.gyro = value;
}

void simulator::set_magneto(axes value) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.magneto = value;
}

void simulator::set_battery_raw(uint16_t raw) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.battery_raw = raw;
}

void simulator::set_firmware_version(uint16_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.firmware_version = version;
}

void simulator::set_motor_position(unsigned port, double ticks) {
    std::lock_guard<std::mutex> lock(mutex_);
    advance_locked();
    if (port < MotorPorts) model_.motors[port].position = ticks;
}

physical_model simulator::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    advance_locked();
    return model_;
}

motor_state simulator::motor(unsigned port) { return port < MotorPorts ? snapshot().motors[port] : motor_state{}; }

servo_state simulator::servo(unsigned port) { return port < ServoPorts ? snapshot().servos[port] : servo_state{}; }

uint16_t simulator::digital_inputs() { return snapshot().digital_inputs(); }

uint16_t simulator::digital_outputs() { return snapshot().digital_outputs; }

uint16_t simulator::digital_directions() { return snapshot().digital_directions; }

uint16_t simulator::digital_pullups() { return snapshot().digital_pullups; }

uint8_t simulator::analog_pullups() { return snapshot().analog_pullups; }

bool simulator::led() { return snapshot().led(); }

frame_counts simulator::counts() const {
    frame_counts counts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counts.frames = frames_;
        counts.bad_frames = bad_frames_;
    }
    std::lock_guard<std::mutex> lock(server_mutex_);
    counts.connections = server_ ? server_->connections() : 0u;
    return counts;
}

} // namespace sim
