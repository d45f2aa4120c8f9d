// torbank's register accessors over the revision 3 link.

#include "coprocessor/register_accessors.hpp"

#include "coprocessor/registers.hpp"

#include <array>
#include <mutex>

using map = Private::reg::rev3;

namespace {

// These counts bound the ports the checks below let through: 4 motor ports means ports 0 to 3.
// MotorPorts also sizes the cached arrays, so a motor port must pass isMotor before it indexes
// them.
constexpr uint8_t MotorPorts = 4;
constexpr uint8_t ServoPorts = 4;
constexpr uint8_t AnalogPorts = 6;
constexpr uint8_t DigitalPorts = 16;

// In the order p, i, d, pd, id, dd, which get_pid_gains unpacks by index. Until gains are set for
// a port, that getter answers with these numbers.
constexpr Private::reg::pid_gains DefaultGains{2000, 200, 1, 1000, 1000, 1000};

// What the co-processor cannot report back: the last set-points and gains per motor port.
// Each is written after its exchanges; the lock keeps readers on other threads whole.
struct set_points {
    std::mutex mutex;
    std::array<int32_t, MotorPorts> goal_velocity{};
    std::array<int32_t, MotorPorts> goal_position{};
    // One DefaultGains per motor port: a larger MotorPorts needs more of them here, as entries
    // left out would not start from the defaults.
    std::array<Private::reg::pid_gains, MotorPorts> pid_gains{DefaultGains, DefaultGains, DefaultGains, DefaultGains};
};

// The function-local static is built on first use, and C++ makes that construction thread-safe, so
// no accessor depends on the initialisation order of globals.
set_points& cache() {
    static set_points points;
    return points;
}

// Each call wraps the shared Pellar instance anew, so the accessors keep no link object of their
// own.
Private::reg::registers<map> registers() { return Private::reg::registers<map>(*Private::Pellar::instance()); }

uint16_t read16(uint8_t address, const unsigned char* image) {
    return static_cast<uint16_t>(registers().read(address, 2, image));
}

// Port 10 gives 1 << 10 = 0x0400. Callers check isDigital first: from port 16 on the cast would
// cut the bit off and leave an empty mask.
uint16_t digitalMask(uint8_t port) { return static_cast<uint16_t>(1u << port); }

bool isMotor(uint8_t port) { return port < MotorPorts; }
bool isServo(uint8_t port) { return port < ServoPorts; }
bool isDigital(uint8_t port) { return port < DigitalPorts; }

} // namespace

uint16_t analog_value(uint8_t port, const unsigned char* image) {
    if (port >= AnalogPorts) return 0;
    // Drops the two lowest bits of the register, so a raw 4092 is reported as 1023.
    return static_cast<uint16_t>(read16(map::analogInput(port), image) >> 2);
}

// The cast takes the 16 bits as two's complement, so 0xFFFF reads as -1. The other axes below work
// the same way.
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
    // The port check comes first and short-circuits, so an invalid port neither builds a mask nor
    // reads a register; it simply looks low.
    return isDigital(port) && registers().bit(map::DigitalInputs, 2, digitalMask(port), image);
}

bool digital_output(uint8_t port, const unsigned char* image) {
    return isDigital(port) && registers().bit(map::DigitalDirections, 2, digitalMask(port), image);
}

// Changes one bit of the output register through updateBits. The result tells only whether the
// port was in range.
bool set_digital_value(uint8_t port, bool value) {
    if (!isDigital(port)) return false;
    registers().updateBits(map::DigitalOutputs, 2, digitalMask(port), value);
    return true;
}

// A set bit in the direction register means output, the same sense digital_output reads back.
bool set_digital_direction(uint8_t port, bool output) {
    if (!isDigital(port)) return false;
    registers().updateBits(map::DigitalDirections, 2, digitalMask(port), output);
    return true;
}

uint16_t battery_raw_reading(const unsigned char* image) { return read16(map::Battery, image); }

// A linear scale and offset for the result of battery_raw_reading: raw 1000 gives 9.071161 -
// 0.02070635, about 9.05. Raw 0 comes out slightly negative.
float battery_power_level(uint16_t raw) { return static_cast<float>(raw) * 0.009071161f - 0.02070635f; }

bool get_servo_enabled(uint8_t port, const unsigned char* image) {
    return isServo(port) && registers().bit(map::ServoEnables, 1, Private::reg::servoEnableBit(port), image);
}

void set_servo_enabled(uint8_t port, bool enabled) {
    if (isServo(port)) registers().updateBits(map::ServoEnables, 1, Private::reg::servoEnableBit(port), enabled);
}

uint16_t get_servo_position(uint8_t port, const unsigned char* image) {
    // An invalid port yields 0xFFFF here, not the 0 that the analog and motor getters use.
    if (!isServo(port)) return 0xFFFF;
    return Private::reg::registers<map>::servoPosition(read16(map::servoPosition(port), image));
}

bool set_servo_position(uint8_t port, uint16_t position) {
    if (!isServo(port)) return false;
    // The register holds a pulse value, not the caller's position: servoPulse converts on the way
    // out and servoPosition on the way back, so the two must stay matched.
    registers().write(map::servoPosition(port), Private::reg::registers<map>::servoPulse(position), 2);
    return true;
}

uint8_t get_motor_mode(uint8_t port, const unsigned char* image) {
    // motorField gets the caller's port number, whereas the position, velocity and goal registers
    // are addressed through fix_port. Do not apply fix_port here as well.
    return isMotor(port) ? registers().motorField(map::MotorModes, port, image) : 0;
}

bool set_motor_mode(uint8_t port, uint8_t mode) {
    if (!isMotor(port)) return false;
    registers().setMotorField(map::MotorModes, port, mode);
    return true;
}

uint8_t get_motor_direction(uint8_t port, const unsigned char* image) {
    return isMotor(port) ? registers().motorField(map::MotorDirections, port, image) : 0;
}

bool set_motor_direction(uint8_t port, uint8_t direction) {
    if (!isMotor(port)) return false;
    registers().setDirection(port, direction);
    return true;
}

bool get_motor_done(uint8_t port, const unsigned char* image) {
    return isMotor(port) && registers().bit(map::MotorDone, 1, Private::reg::motorDoneBit(port), image);
}

bool get_motor_pid_active(uint8_t port, const unsigned char* image) {
    // Derived from the done bit, so on a valid port it is the opposite of get_motor_done. On an
    // invalid port both are false, which is why the port is checked here too.
    return isMotor(port) && !get_motor_done(port, image);
}

int32_t get_motor_bemf(uint8_t port, const unsigned char* image) {
    if (!isMotor(port)) return 0;
    // The four bytes are made signed before the division, so a position behind zero stays negative
    // in ticks.
    return per_tick_large_to_small(
        static_cast<int32_t>(registers().read(map::motorPosition(fix_port(port)), 4, image)));
}

bool clear_motor_bemf(uint8_t port) {
    if (!isMotor(port)) return false;
    // Zero is the same in ticks and in register units, so no conversion is needed.
    registers().write(map::motorPosition(fix_port(port)), 0, 4);
    return true;
}

int32_t get_motor_bemf_vel(uint8_t port, const unsigned char* image) {
    if (!isMotor(port)) return 0;
    // Returned in the register's own units; unlike the position, it does not pass through the
    // per-tick conversion.
    return static_cast<int32_t>(registers().read(map::motorVelocity(fix_port(port)), 4, image));
}

int16_t get_motor_pwm(uint8_t port, const unsigned char* image) {
    if (!isMotor(port)) return 0;
    return static_cast<int16_t>(read16(map::motorPwm(fix_port(port)), image));
}

bool set_motor_pwm(uint8_t port, uint8_t power) {
    if (!isMotor(port)) return false;
    registers().setPwm(port, power);
    return true;
}

int32_t get_motor_goal_velocity(uint8_t port, const unsigned char*) {
    if (!isMotor(port)) return 0;
    // Answers from the cache without an exchange, which is why the image goes unused. A port never
    // given a goal reports 0.
    std::lock_guard<std::mutex> hold(cache().mutex);
    return cache().goal_velocity[port];
}

bool set_motor_goal_velocity(uint8_t port, int32_t velocity) {
    if (!isMotor(port)) return false;
    // The lock is taken only after this write, so readers of the cache do not wait for the link.
    registers().write(map::motorGoalVelocity(fix_port(port)), static_cast<uint16_t>(velocity), 2);
    std::lock_guard<std::mutex> hold(cache().mutex);
    cache().goal_velocity[port] = velocity;
    return true;
}

int32_t get_motor_goal_position(uint8_t port, const unsigned char*) {
    if (!isMotor(port)) return 0;
    std::lock_guard<std::mutex> hold(cache().mutex);
    return cache().goal_position[port];
}

bool set_motor_goal_position(uint8_t port, int32_t position) {
    if (!isMotor(port)) return false;
    // The register takes large units while the cache keeps the caller's ticks, so the getter
    // returns exactly what was set, with no rounding or wrap from a conversion back.
    registers().write(map::motorGoalPosition(fix_port(port)), static_cast<uint32_t>(per_tick_small_to_large(position)),
                      4);
    std::lock_guard<std::mutex> hold(cache().mutex);
    cache().goal_position[port] = position;
    return true;
}

bool set_motor_pid_gains(uint8_t port, int16_t p, int16_t i, int16_t d, int16_t pd, int16_t id, int16_t dd) {
    if (!isMotor(port)) return false;
    // The order here must match the indexes in get_pid_gains, as nothing but position tells the
    // six numbers apart.
    const Private::reg::pid_gains gains{p, i, d, pd, id, dd};
    registers().setPidGains(port, gains);
    std::lock_guard<std::mutex> hold(cache().mutex);
    cache().pid_gains[port] = gains;
    return true;
}

// On an invalid port the six outputs are left untouched, so callers must check the result before
// using them.
bool get_pid_gains(uint8_t port, int16_t& p, int16_t& i, int16_t& d, int16_t& pd, int16_t& id, int16_t& dd) {
    if (!isMotor(port)) return false;
    Private::reg::pid_gains gains;
    {
        // All six gains are copied under one lock, so a concurrent set_motor_pid_gains cannot mix
        // old and new values. The outputs are filled after it is released.
        std::lock_guard<std::mutex> hold(cache().mutex);
        gains = cache().pid_gains[port];
    }
    p = gains[0];
    i = gains[1];
    d = gains[2];
    pd = gains[3];
    id = gains[4];
    dd = gains[5];
    return true;
}

bool get_motor_stop(uint8_t port, const unsigned char* image) {
    // Stopped means that mode and direction are both 0; the PWM value is not consulted. The port
    // check is needed because both getters also return 0 for an invalid port, which would
    // otherwise look stopped.
    return isMotor(port) && get_motor_mode(port, image) == 0 && get_motor_direction(port, image) == 0;
}

bool set_motor_stop(uint8_t port, bool) { return stop_motor(port); }

bool stop_motor(uint8_t port) {
    if (!isMotor(port)) return false;
    registers().stop(port);
    return true;
}

// Translates a port into the slot that the per-motor register addresses are built from. The
// accessors here check isMotor before calling it.
uint8_t fix_port(uint8_t port) { return map::motorSlot(port); }

// Wraps to 32 bits like the register does, without signed overflow.
int32_t per_tick_small_to_large(int32_t ticks) {
    return static_cast<int32_t>(static_cast<uint32_t>(ticks) * static_cast<uint32_t>(map::UnitsPerTick));
}

// Integer division drops any part of a tick, towards zero for negative values too. It undoes
// per_tick_small_to_large as long as that product did not wrap.
int32_t per_tick_large_to_small(int32_t units) { return units / map::UnitsPerTick; }
