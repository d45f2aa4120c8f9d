#pragma once
// One frame revision's address map over the physical model: which register sits where, how
// wide it is, and how its value maps to the model. Motor registers are resolved to physical
// ports when the view is built, so the slot swap lives only here.

#include "sim/model.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

enum class field_kind : uint8_t {
    firmware_version,
    digital_inputs,
    digital_outputs,
    digital_pullups,
    digital_directions,
    analog,
    analog_pullups,
    imu_axis, // index: sensor * 3 + axis, sensors magneto, accel, gyro
    motor_position,
    motor_modes,
    motor_directions,
    motor_done,
    servo_enables,
    motor_velocity,
    motor_goal_velocity,
    motor_pwm,
    servo_position,
    battery,
    pid_gain, // index: port, gain: 0..5 in register order
    motor_goal_position,
};

struct field {
    uint8_t address;
    uint8_t width; // bytes: 1, 2 or 4
    field_kind kind;
    uint8_t index = 0; // port (physical for motors), line or axis
    uint8_t gain = 0;
};

class register_view {
public:
    // The view of frame revision 3 or 2; null for any other revision byte.
    static const register_view* for_revision(uint8_t revision);

    std::size_t buffer_size() const { return _layout.buffer_size; }
    // Largest number of (address, byte) pairs that fit between the header and the end byte.
    std::size_t max_writes() const { return (_layout.buffer_size - 5) / 2; }

    // Applies `count` (address, byte) pairs; every touched register takes its new value
    // after all pairs are in, so multi-byte writes land whole.
    void apply_writes(physical_model& model, const uint8_t* pairs, std::size_t count) const;
    // Fills `reply` (buffer_size() bytes) with the sync byte and the readable registers.
    void read_image(const physical_model& model, uint8_t* reply) const;

private:
    struct layout {
        uint8_t revision;
        std::size_t buffer_size;
        uint8_t last_writable;
        int32_t units_per_tick;
        unsigned analog_shift;
        std::array<uint8_t, MotorPorts> port_of_slot;
    };
    register_view(const layout& l, std::vector<field> readable, std::vector<field> writable);

    uint32_t value_of(const physical_model& model, const field& f) const;
    void store(physical_model& model, const field& f, uint32_t value) const;

    static const register_view& rev3();
    static const register_view& rev2();

    layout _layout;
    std::vector<field> _readable;
    std::vector<field> _writable;
    std::array<int16_t, 256> _writable_at; // address -> index into _writable, -1 none
};

} // namespace sim
