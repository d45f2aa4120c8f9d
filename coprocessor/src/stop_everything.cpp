/*
 * Writes zero to the motor modes, motor directions, servo enables and both PWM bytes of each motor
 * slot. The list is built at compile time, so a stop only hands a constant array to writeRegisters
 * and returns its result.
 */
#include "coprocessor/stop_everything.hpp"

#include "coprocessor/register_map.hpp"

#include <array>

namespace Private {

namespace {

using frame = link_map;

constexpr int MotorSlots = 4;

constexpr std::array<RegisterWrite, 3 + 2 * MotorSlots> safeState() {
    std::array<RegisterWrite, 3 + 2 * MotorSlots> writes{};
    writes[0] = {frame::MotorModes, 0};
    writes[1] = {frame::MotorDirections, 0};
    writes[2] = {frame::ServoEnables, 0};
    for (int slot = 0; slot < MotorSlots; ++slot) {
        const uint8_t pwm = frame::motorPwm(static_cast<uint8_t>(slot));
        // Slot 3 fills entries 9 and 10, the last of 3 + 2 * 4 = 11.
        writes[3 + 2 * slot] = {pwm, 0};
        writes[4 + 2 * slot] = {static_cast<uint8_t>(pwm + 1), 0};
    }
    return writes;
}

} // namespace

bool stopEverything(Pellar& link) {
    static constexpr auto writes = safeState();
    return link.writeRegisters(writes.data(), writes.size());
}

} // namespace Private
