#pragma once
// torbank's view of the co-processor registers (frame revision 3). Readers take a reply
// image of Private::Pellar::getBufferSize() bytes (from readToAltBuffer); a null image makes
// a fresh exchange. Every setter is one or more exchanges; bit-field setters read the
// register with a fresh exchange first and write the whole register back.
// Motor and servo ports above 3 are rejected without an exchange (getters 0/false, setters
// false); motor registers are addressed by fix_port(port), done flags by the port itself.
// Safe from any thread: a read-modify-write holds the link for both of its exchanges, and the
// caches of set-points and gains are locked.

#include <cstdint>

// Analog ports 0 to 5: the register shifted right by 2 (0 to 16383); 0 for other ports.
uint16_t analog_value(uint8_t port, const unsigned char* image = nullptr);

int16_t accel_x(const unsigned char* image = nullptr);
int16_t accel_y(const unsigned char* image = nullptr);
int16_t accel_z(const unsigned char* image = nullptr);
int16_t gyro_x(const unsigned char* image = nullptr);
int16_t gyro_y(const unsigned char* image = nullptr);
int16_t gyro_z(const unsigned char* image = nullptr);
int16_t magneto_x(const unsigned char* image = nullptr);
int16_t magneto_y(const unsigned char* image = nullptr);
int16_t magneto_z(const unsigned char* image = nullptr);

// The sensors need no calibration: these touch nothing and report true.
bool accel_calibrate();
bool gyro_calibrate();
bool magneto_calibrate();
bool accel_calibrated(const unsigned char* image = nullptr);
bool gyro_calibrated(const unsigned char* image = nullptr);
bool magneto_calibrated(const unsigned char* image = nullptr);

// Digital ports 0 to 15; ports above 15 read false and are not written (setters false).
bool digital_value(uint8_t port, const unsigned char* image = nullptr);
bool digital_output(uint8_t port, const unsigned char* image = nullptr); // true: an output
bool set_digital_value(uint8_t port, bool value);
bool set_digital_direction(uint8_t port, bool output);

uint16_t battery_raw_reading(const unsigned char* image = nullptr);
// Volts for a raw battery reading.
float battery_power_level(uint16_t raw);

bool get_servo_enabled(uint8_t port, const unsigned char* image = nullptr);
void set_servo_enabled(uint8_t port, bool enabled);
// Position 0 to 2047 from the pulse width; 65535 for a port above 3.
uint16_t get_servo_position(uint8_t port, const unsigned char* image = nullptr);
// Position clamped to 2047, written as a pulse of 600 to 2400 microseconds.
bool set_servo_position(uint8_t port, uint16_t position);

// Mode and direction are 2-bit fields; values are masked to 2 bits so that a bad value
// never reaches a neighbouring motor's field.
uint8_t get_motor_mode(uint8_t port, const unsigned char* image = nullptr);
bool set_motor_mode(uint8_t port, uint8_t mode);
uint8_t get_motor_direction(uint8_t port, const unsigned char* image = nullptr);
bool set_motor_direction(uint8_t port, uint8_t direction); // sets mode 0 first
bool get_motor_done(uint8_t port, const unsigned char* image = nullptr);
bool get_motor_pid_active(uint8_t port, const unsigned char* image = nullptr);
// Position in ticks (register / 250, rounded toward zero); clearing writes 0.
int32_t get_motor_bemf(uint8_t port, const unsigned char* image = nullptr);
bool clear_motor_bemf(uint8_t port);
int32_t get_motor_bemf_vel(uint8_t port, const unsigned char* image = nullptr);
int16_t get_motor_pwm(uint8_t port, const unsigned char* image = nullptr);
// Sets mode 0, then PWM = min(4 * power, 400).
bool set_motor_pwm(uint8_t port, uint8_t power);
// Goal getters answer from what was last set (the co-processor cannot report it); the
// image is not read.
int32_t get_motor_goal_velocity(uint8_t port, const unsigned char* image = nullptr);
bool set_motor_goal_velocity(uint8_t port, int32_t velocity);
int32_t get_motor_goal_position(uint8_t port, const unsigned char* image = nullptr);
bool set_motor_goal_position(uint8_t port, int32_t position); // in ticks
// Six writes, in the order p, i, d, pd, id, dd; the gains are remembered for get_pid_gains.
bool set_motor_pid_gains(uint8_t port, int16_t p, int16_t i, int16_t d, int16_t pd, int16_t id, int16_t dd);
// The gains last set (initially 2000, 200, 1, 1000, 1000, 1000); a port above 3 returns
// false and leaves the outputs as passed.
bool get_pid_gains(uint8_t port, int16_t& p, int16_t& i, int16_t& d, int16_t& pd, int16_t& id, int16_t& dd);
// True when both the mode and the direction field are 0.
bool get_motor_stop(uint8_t port, const unsigned char* image = nullptr);
// Both stop the motor (mode 0, direction 0) whatever `stop` says.
bool set_motor_stop(uint8_t port, bool stop);
bool stop_motor(uint8_t port);

// Register slot of a motor port: ports 2 and 3 are swapped.
uint8_t fix_port(uint8_t port);
int32_t per_tick_small_to_large(int32_t ticks);
int32_t per_tick_large_to_small(int32_t units); // rounds toward zero
