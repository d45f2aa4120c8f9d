// torbank's register accessors over the revision 3 link.

#include "coprocessor/register_accessors.hpp"

#include "coprocessor/pellar.hpp"
#include "coprocessor/register_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace reg = Private::reg;
namespace map = Private::reg::rev3;

namespace {

constexpr uint8_t MotorPorts = 4;
constexpr uint8_t ServoPorts = 4;
constexpr uint8_t AnalogPorts = 6;
constexpr uint8_t DigitalPorts = 16;
constexpr uint16_t ServoFullScale = 2047;

struct pid_gains {
    int16_t p, i, d, pd, id, dd;
};

// What the co-processor cannot report back: the last set-points and gains per motor port.
std::array<int32_t, MotorPorts> goal_velocity_cache{};
std::array<int32_t, MotorPorts> goal_position_cache{};
std::array<pid_gains, MotorPorts> pid_gain_cache{{
    {2000, 200, 1, 1000, 1000, 1000},
    {2000, 200, 1, 1000, 1000, 1000},
    {2000, 200, 1, 1000, 1000, 1000},
    {2000, 200, 1, 1000, 1000, 1000},
}};

Private::Pellar& link() { return *Private::Pellar::instance(); }

uint8_t read8(uint8_t address, const unsigned char* image) {
    return link().readRegister8b(address, image);
}
uint16_t read16(uint8_t address, const unsigned char* image) {
    return link().readRegister16b(address, image);
}
uint32_t read32(uint8_t address, const unsigned char* image) {
    return link().readRegister32b(address, image);
}

bool bit(uint32_t value, unsigned index) { return (value >> index) & 1u; }

uint16_t withBit(uint16_t value, unsigned index, bool set) {
    const uint16_t mask = static_cast<uint16_t>(1u << index);
    return static_cast<uint16_t>(set ? value | mask : value & ~mask);
}

// Read-modify-write of one bit of a 16-bit register: two exchanges.
void updateBit16(uint8_t address, unsigned index, bool set) {
    link().writeRegister16b(address, withBit(read16(address, nullptr), index, set));
}

uint8_t motorField(uint8_t address, uint8_t port, const unsigned char* image) {
    return static_cast<uint8_t>((read8(address, image) >> (2 * fix_port(port))) & 3u);
}

// Read-modify-write of a motor's 2-bit field in an 8-bit register: two exchanges.
void updateMotorField(uint8_t address, uint8_t port, uint8_t value) {
    const unsigned shift = 2u * fix_port(port);
    const unsigned current = read8(address, nullptr);
    const unsigned updated = (current & ~(3u << shift)) | ((value & 3u) << shift);
    link().writeRegister8b(address, static_cast<uint8_t>(updated));
}

bool isMotor(uint8_t port) { return port < MotorPorts; }
bool isServo(uint8_t port) { return port < ServoPorts; }
bool isDigital(uint8_t port) { return port < DigitalPorts; }

} // namespace

uint16_t analog_value(uint8_t port, const unsigned char* image) {
    if (port >= AnalogPorts) return 0;
    return static_cast<uint16_t>(read16(map::analogInput(port), image) >> 2);
}

int16_t accel_x(const unsigned char* image) { return static_cast<int16_t>(read16(map::AccelX, image)); }
int16_t accel_y(const unsigned char* image) { return static_cast<int16_t>(read16(map::AccelY, image)); }
int16_t accel_z(const unsigned char* image) { return static_cast<int16_t>(read16(map::AccelZ, image)); }
int16_t gyro_x(const unsigned char* image) { return static_cast<int16_t>(read16(map::GyroX, image)); }
int16_t gyro_y(const unsigned char* image) { return static_cast<int16_t>(read16(map::GyroY, image)); }
int16_t gyro_z(const unsigned char* image) { return static_cast<int16_t>(read16(map::GyroZ, image)); }
int16_t magneto_x(const unsigned char* image) { return static_cast<int16_t>(read16(map::MagnetoX, image)); }
int16_t magneto_y(const unsigned char* image) { return static_cast<int16_t>(read16(map::MagnetoY, image)); }
int16_t magneto_z(const unsigned char* image) { return static_cast<int16_t>(read16(map::MagnetoZ, image)); }

bool accel_calibrate() { return true; }
bool gyro_calibrate() { return true; }
bool magneto_calibrate() { return true; }
bool accel_calibrated(const unsigned char*) { return true; }
bool gyro_calibrated(const unsigned char*) { return true; }
bool magneto_calibrated(const unsigned char*) { return true; }

bool digital_value(uint8_t port, const unsigned char* image) {
    return isDigital(port) && bit(read16(map::DigitalInputs, image), port);
}

bool digital_output(uint8_t port, const unsigned char* image) {
    return isDigital(port) && bit(read16(map::DigitalDirections, image), port);
}

bool set_digital_value(uint8_t port, bool value) {
    if (!isDigital(port)) return false;
    updateBit16(map::DigitalOutputs, port, value);
    return true;
}

bool set_digital_direction(uint8_t port, bool output) {
    if (!isDigital(port)) return false;
    updateBit16(map::DigitalDirections, port, output);
    return true;
}

uint16_t battery_raw_reading(const unsigned char* image) { return read16(map::Battery, image); }

float battery_power_level(uint16_t raw) {
    return static_cast<float>(raw) * 0.009071161f - 0.02070635f;
}

bool get_servo_enabled(uint8_t port, const unsigned char* image) {
    return isServo(port) && (read8(map::ServoEnables, image) & reg::servoEnableBit(port)) != 0;
}

void set_servo_enabled(uint8_t port, bool enabled) {
    if (!isServo(port)) return;
    const uint8_t current = read8(map::ServoEnables, nullptr);
    const uint8_t mask = reg::servoEnableBit(port);
    link().writeRegister8b(map::ServoEnables,
                           static_cast<uint8_t>(enabled ? current | mask : current & ~mask));
}

uint16_t get_servo_position(uint8_t port, const unsigned char* image) {
    if (!isServo(port)) return 0xFFFF;
    const double pulse = read16(map::servoPosition(port), image);
    const double position = ((pulse - 1500.0) / 10.0 + 90.0) * ServoFullScale / 180.0;
    if (position < 0) return 0;
    if (position > ServoFullScale) return ServoFullScale;
    return static_cast<uint16_t>(position);
}

bool set_servo_position(uint8_t port, uint16_t position) {
    if (!isServo(port)) return false;
    const double clamped = std::min(position, ServoFullScale);
    const double pulse = std::trunc(1500.0 + (clamped / ServoFullScale) * 1800.0 - 900.0);
    link().writeRegister16b(map::servoPosition(port), static_cast<uint16_t>(pulse));
    return true;
}

uint8_t get_motor_mode(uint8_t port, const unsigned char* image) {
    return isMotor(port) ? motorField(map::MotorModes, port, image) : 0;
}

bool set_motor_mode(uint8_t port, uint8_t mode) {
    if (!isMotor(port)) return false;
    updateMotorField(map::MotorModes, port, mode);
    return true;
}

uint8_t get_motor_direction(uint8_t port, const unsigned char* image) {
    return isMotor(port) ? motorField(map::MotorDirections, port, image) : 0;
}

bool set_motor_direction(uint8_t port, uint8_t direction) {
    if (!isMotor(port)) return false;
    set_motor_mode(port, 0);
    updateMotorField(map::MotorDirections, port, direction);
    return true;
}

bool get_motor_done(uint8_t port, const unsigned char* image) {
    return isMotor(port) && (read8(map::MotorDone, image) & reg::motorDoneBit(port)) != 0;
}

bool get_motor_pid_active(uint8_t port, const unsigned char* image) {
    return isMotor(port) && !get_motor_done(port, image);
}

int32_t get_motor_bemf(uint8_t port, const unsigned char* image) {
    if (!isMotor(port)) return 0;
    return per_tick_large_to_small(
        static_cast<int32_t>(read32(map::motorPosition(fix_port(port)), image)));
}

bool clear_motor_bemf(uint8_t port) {
    if (!isMotor(port)) return false;
    link().writeRegister32b(map::motorPosition(fix_port(port)), 0);
    return true;
}

int32_t get_motor_bemf_vel(uint8_t port, const unsigned char* image) {
    if (!isMotor(port)) return 0;
    return static_cast<int32_t>(read32(map::motorVelocity(fix_port(port)), image));
}

int16_t get_motor_pwm(uint8_t port, const unsigned char* image) {
    if (!isMotor(port)) return 0;
    return static_cast<int16_t>(read16(map::motorPwm(fix_port(port)), image));
}

bool set_motor_pwm(uint8_t port, uint8_t power) {
    if (!isMotor(port)) return false;
    set_motor_mode(port, 0);
    const unsigned duty = std::min(power * 4u, 400u);
    link().writeRegister16b(map::motorPwm(fix_port(port)), static_cast<uint16_t>(duty));
    return true;
}

int32_t get_motor_goal_velocity(uint8_t port, const unsigned char*) {
    return isMotor(port) ? goal_velocity_cache[port] : 0;
}

bool set_motor_goal_velocity(uint8_t port, int32_t velocity) {
    if (!isMotor(port)) return false;
    link().writeRegister16b(map::motorGoalVelocity(fix_port(port)),
                            static_cast<uint16_t>(velocity));
    goal_velocity_cache[port] = velocity;
    return true;
}

int32_t get_motor_goal_position(uint8_t port, const unsigned char*) {
    return isMotor(port) ? goal_position_cache[port] : 0;
}

bool set_motor_goal_position(uint8_t port, int32_t position) {
    if (!isMotor(port)) return false;
    link().writeRegister32b(map::motorGoalPosition(fix_port(port)),
                            static_cast<uint32_t>(per_tick_small_to_large(position)));
    goal_position_cache[port] = position;
    return true;
}

bool set_motor_pid_gains(uint8_t port, int16_t p, int16_t i, int16_t d, int16_t pd, int16_t id,
                         int16_t dd) {
    if (!isMotor(port)) return false;
    const uint8_t base = map::pidGains(fix_port(port));
    const std::array<std::pair<uint8_t, int16_t>, 6> writes{{
        {0, p}, {4, i}, {8, d}, {2, pd}, {6, id}, {10, dd},
    }};
    for (const auto& [offset, gain] : writes) {
        link().writeRegister16b(static_cast<uint8_t>(base + offset), static_cast<uint16_t>(gain));
    }
    pid_gain_cache[port] = {p, i, d, pd, id, dd};
    return true;
}

bool get_pid_gains(uint8_t port, int16_t& p, int16_t& i, int16_t& d, int16_t& pd, int16_t& id,
                   int16_t& dd) {
    if (!isMotor(port)) return false;
    const pid_gains& gains = pid_gain_cache[port];
    p = gains.p;
    i = gains.i;
    d = gains.d;
    pd = gains.pd;
    id = gains.id;
    dd = gains.dd;
    return true;
}

bool get_motor_stop(uint8_t port, const unsigned char* image) {
    return isMotor(port) && get_motor_mode(port, image) == 0 && get_motor_direction(port, image) == 0;
}

bool set_motor_stop(uint8_t port, bool) { return stop_motor(port); }

bool stop_motor(uint8_t port) {
    if (!isMotor(port)) return false;
    set_motor_mode(port, 0);
    set_motor_direction(port, 0);
    return true;
}

uint8_t fix_port(uint8_t port) { return map::motorSlot(port); }

// Wraps to 32 bits like the register does, without signed overflow.
int32_t per_tick_small_to_large(int32_t ticks) {
    return static_cast<int32_t>(static_cast<uint32_t>(ticks) * static_cast<uint32_t>(map::UnitsPerTick));
}

int32_t per_tick_large_to_small(int32_t units) { return units / map::UnitsPerTick; }
