/*
 * Turns digital port numbers into single bits of the input, output, direction and pull-up
 * registers. Setters write to the output register and value() reads the input register, so a value
 * just set is not simply echoed back. A setter's result tells whether its arguments were accepted.
 */
#include "device/digital.hpp"

#include "device/link.hpp"

namespace Private {

namespace {

bool inRange(uint8_t port) { return port <= 15; }

// Port 10 gives 0x0400.
uint16_t mask(uint8_t port) { return static_cast<uint16_t>(1u << port); }

bool readBit(uint8_t address, uint8_t port) { return registers().bit(address, 2, mask(port)); }

void updateBit(uint8_t address, uint8_t port, bool set) { registers().updateBits(address, 2, mask(port), set); }

} // namespace

Digital* Digital::instance() {
    static Digital digital;
    return &digital;
}

bool Digital::value(uint8_t port) { return inRange(port) && readBit(regs::DigitalInputs, port); }

bool Digital::setValue(uint8_t port, bool value) {
    if (!inRange(port)) return false;
    updateBit(regs::DigitalOutputs, port, value);
    return true;
}

Digital::Direction Digital::direction(uint8_t port) {
    // A port out of range reports In, not Unknown.
    if (!inRange(port)) return In;
    return readBit(regs::DigitalDirections, port) ? Out : In;
}

bool Digital::setDirection(uint8_t port, Direction direction) {
    // Unknown is refused here because the comparison with Out below would otherwise write it as
    // In.
    if (!inRange(port) || direction == Unknown) return false;
    updateBit(regs::DigitalDirections, port, direction == Out);
    return true;
}

bool Digital::pullup(uint8_t port) { return inRange(port) && readBit(regs::DigitalPullups, port); }

bool Digital::setPullup(uint8_t port, bool enabled) {
    if (!inRange(port)) return false;
    updateBit(regs::DigitalPullups, port, enabled);
    return true;
}

void Digital::wiggle() {}

} // namespace Private
