#include "device/servo.hpp"

#include "device/link.hpp"
#include "device/stop_guard.hpp"

#include <algorithm>

namespace Private {

namespace {

constexpr double MaxPosition = 1023.0;

bool inRange(int port) { return port >= 0 && port <= 3; }

uint8_t enableBit(int port) { return reg::servoEnableBit(static_cast<uint8_t>(port)); }

uint8_t positionRegister(int port) { return regs::servoPosition(static_cast<uint8_t>(port)); }

} // namespace

Servo* Servo::instance() {
    static Servo servo;
    return &servo;
}

void Servo::setEnabled(int port, bool enabled) {
    armStopGuard();
    if (!inRange(port)) return;
    const uint8_t old = link().readRegister8b(regs::ServoEnables);
    const uint8_t updated = withBits<uint8_t>(old, enableBit(port), enabled);
    if (updated != old) link().writeRegister8b(regs::ServoEnables, updated);
}

bool Servo::isEnabled(int port) {
    if (!inRange(port)) return false;
    return (link().readRegister8b(regs::ServoEnables) & enableBit(port)) != 0;
}

bool Servo::setPosition(int port, uint16_t position) {
    armStopGuard();
    if (!inRange(port)) return false;
    const double clamped = std::min<uint16_t>(position, 1023);
    const auto pulse = static_cast<uint16_t>(clamped / MaxPosition * 1800.0 + 1500.0 - 900.0);
    link().writeRegister16b(positionRegister(port), pulse);
    return true;
}

uint16_t Servo::position(int port) {
    if (!inRange(port)) return 65535;
    const double pulse = link().readRegister16b(positionRegister(port));
    // 10 pulse units per degree around 1500, 180 degrees for the whole position range.
    const double x = ((pulse - 1500.0) / 10.0 + 90.0) * MaxPosition / 180.0;
    if (x < 0) return 0;
    if (x > MaxPosition) return 1023;
    return static_cast<uint16_t>(x);
}

} // namespace Private
