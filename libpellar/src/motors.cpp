/*
 * Builds the C motor calls from register operations on Motor. Power calls set a duty and a
 * direction; velocity and position moves choose a control mode and hand the target to the
 * co-processor. Commands of several steps hold no lock across them, so two threads driving one
 * port can interleave.
 */
#include <pellar/motors.h>
#include <pellar/util.h>

#include "device/motor.hpp"
#include "device/stop_guard.hpp"

#include <cstdint>

using Private::Motor;

namespace {

bool inRange(int port) { return port >= 0 && port <= 3; }

Motor* motors() { return Motor::instance(); }

// |value| in 16 bits without the overflow of abs(INT_MIN).
uint16_t magnitude16(int value) {
    // Negating as unsigned is defined for every int: -100 gives 100, and INT_MIN gives 2147483648,
    // whose low 16 bits are 0.
    const auto u = static_cast<unsigned>(value);
    return static_cast<uint16_t>(value < 0 ? 0u - u : u);
}

// Wrapping addition: counters and distances are free to overflow.
int wrappingAdd(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

} // namespace

// -50 gives a duty of 200 with Reverse; 150 is capped at 400, the same as 100. Direction goes
// last, so a motor at rest starts with its new duty in place.
void motor(int port, int percent) {
    motors()->setControlMode(port, Motor::PwmControl);
    motors()->setPwm(port, magnitude16(percent));
    const Motor::Direction direction = percent > 0 ? Motor::Forward : percent < 0 ? Motor::Reverse : Motor::PassiveStop;
    motors()->setPwmDirection(port, direction);
}

void fd(int port) { motor(port, 100); }
void bk(int port) { motor(port, -100); }
void off(int port) { motors()->stop(port); }

void alloff() {
    for (int port = 0; port < 4; ++port) off(port);
}
void ao() { alloff(); }

// Applies the full duty, 4 * 100 = 400, with ActiveStop as the direction.
int freeze(int port) {
    motors()->setPwm(port, 100);
    motors()->setPwmDirection(port, Motor::ActiveStop);
    return 0;
}

// Leaves the direction field as it was; the sign of power does not reverse the motor.
int setpwm(int port, int power) {
    motors()->setPwm(port, static_cast<uint16_t>(power));
    return -1;
}

int getpwm(int) { return -1; }

int move_at_velocity(int port, int velocity) {
    motors()->setControlMode(port, Motor::SpeedControl);
    motors()->setPidVelocity(port, velocity);
    return 0;
}
int mav(int port, int velocity) { return move_at_velocity(port, velocity); }

int move_to_position(int port, int speed, int goal_pos) {
    // The motor runs toward its goal; the sign of the given speed does not count.
    const int sign = motors()->backEMF(port) > goal_pos ? -1 : 1;
    // With the counter at 500, a goal of 200 and a speed of 800 or -800, the velocity is -800.
    const auto velocity = static_cast<int16_t>(sign * static_cast<int>(magnitude16(speed)));
    motors()->setControlMode(port, Motor::PositionControl);
    motors()->setPidGoalPos(port, goal_pos);
    motors()->setPidVelocity(port, velocity);
    return 0;
}
int mtp(int port, int speed, int goal_pos) { return move_to_position(port, speed, goal_pos); }

// A counter of 1200 and a delta of -200 give the goal 1000. Without the check, a bad port would
// read as 0 and the call would still return 0.
int move_relative_position(int port, int speed, int delta_pos) {
    if (!inRange(port)) return -1;
    return move_to_position(port, speed, wrappingAdd(motors()->backEMF(port), delta_pos));
}
int mrp(int port, int speed, int delta_pos) { return move_relative_position(port, speed, delta_pos); }

// Each query costs at least 2 ms, so block_motor_done() polls about every 4 ms at best.
int get_motor_done(int port) {
    if (!inRange(port)) return -1;
    msleep(2);
    return motors()->isPidActive(port) ? 0 : 1;
}

// Waits only while the answer is 0, so the -1 of a bad port ends it at once.
void block_motor_done(int port) {
    while (get_motor_done(port) == 0) msleep(2);
}
void bmd(int port) { block_motor_done(port); }

int get_motor_position_counter(int port) { return motors()->backEMF(port); }
int gmpc(int port) { return get_motor_position_counter(port); }
void clear_motor_position_counter(int port) { motors()->clearBemf(port); }
void cmpc(int port) { clear_motor_position_counter(port); }

void set_pid_gains(int port, short p, short i, short d, short pd, short id, short dd) {
    motors()->setPidGains(port, p, i, d, pd, id, dd);
}

void get_pid_gains(int port, short& p, short& i, short& d, short& pd, short& id, short& dd) {
    motors()->pidGains(port, p, i, d, pd, id, dd);
}

void set_stop_on_exit(int on) { Private::setStopOnExit(on != 0); }
