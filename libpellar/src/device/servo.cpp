/*
 * Turns servo calls into co-processor register traffic. Both setters ask for the stop guard before
 * anything is written, so it is requested before a servo can first move; the getters do not.
 */
#include "device/servo.hpp"

#include "device/link.hpp"
#include "device/stop_guard.hpp"

namespace Private {

namespace {

// Must pass before the casts below: as uint8_t, port 256 would become port 0.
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
    if (inRange(port)) registers().updateBits(regs::ServoEnables, 1, enableBit(port), enabled, true);
}

// The check comes first, so a bad port reads as disabled without a link exchange.
bool Servo::isEnabled(int port) { return inRange(port) && registers().bit(regs::ServoEnables, 1, enableBit(port)); }

bool Servo::setPosition(int port, uint16_t position) {
    armStopGuard();
    if (!inRange(port)) return false;
    registers().write(positionRegister(port), reg::registers<regs>::servoPulse(position), 2);
    return true;
}

uint16_t Servo::position(int port) {
    if (!inRange(port)) return 65535;
    return reg::registers<regs>::servoPosition(link().readRegister16b(positionRegister(port)));
}

} // namespace Private
