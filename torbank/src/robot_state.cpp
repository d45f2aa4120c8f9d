/*
 * Decodes the coprocessor's register image into a robot_state record. make_robot_state() sizes the
 * record's lists once, and decode_robot_state() then overwrites their elements in place. Sequence
 * number, update count, leases and the velocity of motors without a velocity register are not
 * touched here; the cycle fills them in after decoding.
 */
#include <torbank/motor_velocity.hpp>
#include <torbank/robot_state.hpp>

#include <coprocessor/pellar.hpp>
#include <coprocessor/register_accessors.hpp>

namespace {

// These counts set both the list sizes and the loop bounds, so an index stays within its list.
constexpr unsigned AnalogPorts = 6;
constexpr unsigned DigitalPorts = 16;
constexpr unsigned MotorPorts = 4;
constexpr unsigned ServoPorts = 4;

void decode_digital(const unsigned char* image, robot_state& s) {
    for (uint8_t p = 0; p < DigitalPorts; ++p) {
        s.digital_values[p] = digital_value(p, image);
        s.digital_outputs[p] = digital_output(p, image);
    }
}

void decode_motor(uint8_t port, const unsigned char* image, robot_state& s) {
    motor_state_entry& m = s.motors[port];
    m.direction = get_motor_direction(port, image);
    m.done = get_motor_done(port, image);
    m.goal_position = get_motor_goal_position(port, image);
    m.goal_velocity = get_motor_goal_velocity(port, image);
    m.mode = get_motor_mode(port, image);
    m.pid_active = get_motor_pid_active(port, image);
    m.position = get_motor_bemf(port, image);
    m.power = get_motor_pwm(port, image);
    m.stop = get_motor_stop(port, image);
    // The other slots' velocity is derived from their positions by the cycle (derived_velocity).
    if (has_velocity_register(port)) m.velocity = get_motor_bemf_vel(port, image);
    int16_t p, i, d, pd, id, dd;
    // Unlike the getters above, this call is not handed the image, so the gains do not come from
    // the buffer being decoded.
    get_pid_gains(port, p, i, d, pd, id, dd);
    s.pid_gains[port] = pid_state_entry{p, i, d, pd, id, dd};
}

} // namespace

// Decoding indexes the lists without checking their size, so a record has to be made here before
// it is decoded into.
robot_state make_robot_state() {
    robot_state s;
    s.analog_values.resize(AnalogPorts);
    s.digital_values.resize(DigitalPorts);
    s.digital_outputs.resize(DigitalPorts);
    s.motors.resize(MotorPorts);
    s.pid_gains.resize(MotorPorts);
    s.servo_positions.resize(ServoPorts);
    s.servo_enabled.resize(ServoPorts);
    s.servo_leased.resize(ServoPorts);
    s.servo_lease_left_ms.resize(ServoPorts);
    return s;
}

void decode_robot_state(const unsigned char* image, robot_state& s) {
    s.firmware_version = Private::Pellar::getFirmwareVersion(image);
    s.accel_x = accel_x(image);
    s.accel_y = accel_y(image);
    s.accel_z = accel_z(image);
    s.accel_calibrated = accel_calibrated(image);
    for (uint8_t p = 0; p < AnalogPorts; ++p) s.analog_values[p] = analog_value(p, image);
    s.battery_raw = battery_raw_reading(image);
    // The level is worked out from the raw reading just stored, so the two published figures
    // belong together.
    s.battery_level = battery_power_level(s.battery_raw);
    decode_digital(image, s);
    s.gyro_x = gyro_x(image);
    s.gyro_y = gyro_y(image);
    s.gyro_z = gyro_z(image);
    s.gyro_calibrated = gyro_calibrated(image);
    s.magneto_x = magneto_x(image);
    s.magneto_y = magneto_y(image);
    s.magneto_z = magneto_z(image);
    s.magneto_calibrated = magneto_calibrated(image);
    // One uncalibrated sensor is enough to make the whole unit count as uncalibrated.
    s.imu_calibrated = s.accel_calibrated && s.gyro_calibrated && s.magneto_calibrated;
    for (uint8_t p = 0; p < MotorPorts; ++p) decode_motor(p, image, s);
    for (uint8_t p = 0; p < ServoPorts; ++p) {
        s.servo_enabled[p] = get_servo_enabled(p, image);
        s.servo_positions[p] = get_servo_position(p, image);
    }
}
