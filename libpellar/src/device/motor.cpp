#include "device/motor.hpp"

#include "device/link.hpp"
#include "device/stop_guard.hpp"

#include <algorithm>

namespace Private {

namespace {

bool inRange(int port) { return port >= 0 && port <= 3; }

uint8_t slot(int port) { return regs::motorSlot(static_cast<uint8_t>(port)); }

// Mode and direction registers hold two bits per motor.
uint8_t fieldOf(uint8_t reg, int port) { return static_cast<uint8_t>((reg >> (2 * slot(port))) & 3u); }

void updateField(uint8_t address, int port, uint8_t value) {
    const unsigned shift = 2u * slot(port);
    const uint8_t old = link().readRegister8b(address);
    const auto updated = static_cast<uint8_t>((old & ~(3u << shift)) | ((value & 3u) << shift));
    link().writeRegister8b(address, updated);
}

} // namespace

Motor* Motor::instance() {
    static Motor motor;
    return &motor;
}

void Motor::setPidGains(int port, int16_t p, int16_t i, int16_t d, int16_t pd, int16_t id, int16_t dd) {
    if (!inRange(port)) return;
    // Register layout from the base: +0 p, +2 pd, +4 i, +6 id, +8 d, +10 dd.
    const uint8_t base = regs::pidGains(slot(port));
    const struct {
        uint8_t offset;
        int16_t value;
    } gains[] = {{0, p}, {4, i}, {8, d}, {2, pd}, {6, id}, {10, dd}};
    for (const auto& gain : gains)
        link().writeRegister16b(static_cast<uint8_t>(base + gain.offset), static_cast<uint16_t>(gain.value));
}

void Motor::pidGains(int, int16_t&, int16_t&, int16_t&, int16_t&, int16_t&, int16_t&) {}

void Motor::clearBemf(int port) {
    if (inRange(port)) link().writeRegister32b(regs::motorPosition(slot(port)), 0);
}

int32_t Motor::backEMF(int port) {
    if (!inRange(port)) return 0;
    return static_cast<int32_t>(link().readRegister32b(regs::motorPosition(slot(port))));
}

void Motor::setControlMode(int port, ControlMode mode) {
    armStopGuard();
    if (inRange(port)) updateField(regs::MotorModes, port, mode);
}

Motor::ControlMode Motor::controlMode(int port) {
    if (!inRange(port)) return PwmControl;
    return static_cast<ControlMode>(fieldOf(link().readRegister8b(regs::MotorModes), port));
}

bool Motor::isPidActive(int port) {
    if (!inRange(port)) return false;
    return (link().readRegister8b(regs::MotorDone) & reg::motorDoneBit(static_cast<uint8_t>(port))) == 0;
}

void Motor::setPidVelocity(int port, int32_t velocity) {
    armStopGuard();
    if (inRange(port))
        link().writeRegister16b(regs::motorGoalVelocity(slot(port)), static_cast<uint16_t>(velocity));
}

uint16_t Motor::pidVelocity(int port) {
    if (!inRange(port)) return 0;
    return link().readRegister16b(regs::motorGoalVelocity(slot(port)));
}

void Motor::setPidGoalPos(int port, int32_t position) {
    armStopGuard();
    if (inRange(port))
        link().writeRegister32b(regs::motorGoalPosition(slot(port)), static_cast<uint32_t>(position));
}

// The goal position register is write-only.
int32_t Motor::pidGoalPos(int) { return 0; }

void Motor::setPwm(int port, uint16_t power) {
    armStopGuard();
    if (!inRange(port)) return;
    setControlMode(port, PwmControl);
    const auto duty = static_cast<uint16_t>(power * 4u);
    link().writeRegister16b(regs::motorPwm(slot(port)), std::min<uint16_t>(duty, 400));
}

uint16_t Motor::pwm(int port) {
    if (!inRange(port)) return 0;
    return link().readRegister16b(regs::motorPwm(slot(port)));
}

void Motor::setPwmDirection(int port, Direction direction) {
    armStopGuard();
    if (!inRange(port)) return;
    setControlMode(port, PwmControl);
    updateField(regs::MotorDirections, port, direction);
}

Motor::Direction Motor::pwmDirection(int port) {
    if (!inRange(port)) return PassiveStop;
    return static_cast<Direction>(fieldOf(link().readRegister8b(regs::MotorDirections), port));
}

void Motor::stop(int port) {
    if (!inRange(port)) return;
    setControlMode(port, PwmControl);
    setPwmDirection(port, PassiveStop);
}

} // namespace Private
