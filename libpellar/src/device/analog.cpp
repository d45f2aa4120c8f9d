/*
 * Maps analog ports to registers: each port has its own 16-bit input register, while the pull-ups
 * share one register with a bit per port. The range check comes before any access.
 */
#include "device/analog.hpp"

#include "device/link.hpp"

namespace Private {

namespace {

bool inRange(uint8_t port) { return port <= 5; }

// Port 3 gives 0x08.
uint8_t mask(uint8_t port) { return static_cast<uint8_t>(1u << port); }

} // namespace

Analog* Analog::instance() {
    static Analog analog;
    return &analog;
}

uint16_t Analog::value(uint8_t port) {
    if (!inRange(port)) return 0;
    return link().readRegister16b(regs::analogInput(port));
}

bool Analog::pullup(uint8_t port) { return inRange(port) && registers().bit(regs::AnalogPullups, 1, mask(port)); }

void Analog::setPullup(uint8_t port, bool enabled) {
    if (inRange(port)) registers().updateBits(regs::AnalogPullups, 1, mask(port), enabled);
}

} // namespace Private
