/*
 * Offers servo control twice, as C functions and as the methods of Servo. Both forward to the
 * object that Private::Servo::instance() returns, so a change made through one interface shows in
 * the other. No state is kept here beyond each Servo's own port number.
 */
#include <pellar/servo.h>
#include <pellar/servo.hpp>

#include "device/servo.hpp"

namespace {
Private::Servo* servos() { return Private::Servo::instance(); }
} // namespace

void set_servo_enabled(int port, int enabled) { servos()->setEnabled(port, enabled != 0); }
int get_servo_enabled(int port) { return servos()->isEnabled(port) ? 1 : 0; }
void enable_servo(int port) { set_servo_enabled(port, 1); }
void disable_servo(int port) { set_servo_enabled(port, 0); }

// Covers ports 0 to 3, one call per port, so the four servos are not switched in a single step.
void enable_servos() {
    for (int port = 0; port < 4; ++port) enable_servo(port);
}

void disable_servos() {
    for (int port = 0; port < 4; ++port) disable_servo(port);
}

// The cast keeps the low 16 bits of the position: 65536 arrives as 0 and -1 as 65535.
void set_servo_position(int port, int position) { servos()->setPosition(port, static_cast<uint16_t>(position)); }
int get_servo_position(int port) { return servos()->position(port); }

void Servo::setPosition(unsigned int position) { servos()->setPosition(_port, static_cast<uint16_t>(position)); }
unsigned short Servo::position() const { return servos()->position(_port); }
void Servo::enable() { setEnabled(true); }
void Servo::disable() { setEnabled(false); }
void Servo::setEnabled(bool enabled) { servos()->setEnabled(_port, enabled); }
bool Servo::isEnabled() const { return servos()->isEnabled(_port); }
