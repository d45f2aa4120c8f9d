/*
 * Translates motor calls by port into register accesses. Out-of-range ports write nothing and read
 * as 0, PwmControl or PassiveStop. Calls that set a mode, goal, power or direction arm the stop
 * guard first, while stop(), clearBemf() and setPidGains() do not.
 */
#include "device/motor.hpp"

#include "device/link.hpp"
#include "device/stop_guard.hpp"

namespace Private {

namespace {

// Tested on the full int, before portOf narrows it; otherwise port 256 would pass as port 0.
bool inRange(int port) { return port >= 0 && port <= 3; }

uint8_t portOf(int port) { return static_cast<uint8_t>(port); }

// Addresses of per-motor registers take this slot, whereas the registers() helpers take the port
// itself.
uint8_t slot(int port) { return regs::motorSlot(portOf(port)); }

} // namespace

Motor* Motor::instance() {
    static Motor motor;
    return &motor;
}

void Motor::setPidGains(int port, int16_t p, int16_t i, int16_t d, int16_t pd, int16_t id, int16_t dd) {
    if (inRange(port)) registers().setPidGains(portOf(port), {p, i, d, pd, id, dd});
}

// Leaves the outputs untouched, so callers must initialise them.
void Motor::pidGains(int, int16_t&, int16_t&, int16_t&, int16_t&, int16_t&, int16_t&) {}

void Motor::clearBemf(int port) {
    if (inRange(port)) link().writeRegister32b(regs::motorPosition(slot(port)), 0);
}

int32_t Motor::backEMF(int port) {
    if (!inRange(port)) return 0;
    return static_cast<int32_t>(link().readRegister32b(regs::motorPosition(slot(port))));
}

void Motor::setControlMode(int port, ControlMode mode) {
    // Armed before the write, so the guard is in place when the write takes effect. A bad port
    // arms it too.
    armStopGuard();
    if (inRange(port)) registers().setMotorField(regs::MotorModes, portOf(port), mode);
}

Motor::ControlMode Motor::controlMode(int port) {
    if (!inRange(port)) return PwmControl;
    return static_cast<ControlMode>(registers().motorField(regs::MotorModes, portOf(port)));
}

bool Motor::isPidActive(int port) {
    // The done bit is inverted: active means it is still clear.
    return inRange(port) && !registers().bit(regs::MotorDone, 1, reg::motorDoneBit(portOf(port)));
}

void Motor::setPidVelocity(int port, int32_t velocity) {
    armStopGuard();
    // Only the low 16 bits are kept: -100 is written as 65436, and pidVelocity() returns it in
    // that unsigned form.
    if (inRange(port)) link().writeRegister16b(regs::motorGoalVelocity(slot(port)), static_cast<uint16_t>(velocity));
}

uint16_t Motor::pidVelocity(int port) {
    if (!inRange(port)) return 0;
    return link().readRegister16b(regs::motorGoalVelocity(slot(port)));
}

void Motor::setPidGoalPos(int port, int32_t position) {
    armStopGuard();
    if (inRange(port)) link().writeRegister32b(regs::motorGoalPosition(slot(port)), static_cast<uint32_t>(position));
}

// The goal position register is write-only.
int32_t Motor::pidGoalPos(int) { return 0; }

void Motor::setPwm(int port, uint16_t power) {
    armStopGuard();
    if (inRange(port)) registers().setPwm(portOf(port), power);
}

uint16_t Motor::pwm(int port) {
    if (!inRange(port)) return 0;
    return link().readRegister16b(regs::motorPwm(slot(port)));
}

void Motor::setPwmDirection(int port, Direction direction) {
    armStopGuard();
    if (inRange(port)) registers().setDirection(portOf(port), direction);
}

Motor::Direction Motor::pwmDirection(int port) {
    if (!inRange(port)) return PassiveStop;
    return static_cast<Direction>(registers().motorField(regs::MotorDirections, portOf(port)));
}

void Motor::stop(int port) {
    if (inRange(port)) registers().stop(portOf(port));
}

} // namespace Private
