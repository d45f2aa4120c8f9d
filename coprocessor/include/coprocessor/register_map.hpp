#pragma once
// Register file of the co-processor in both frame revisions. Multi-byte registers are
// big-endian. Motor registers are indexed by slot: revision 3 swaps ports 2 and 3
// (see motorSlot), revision 2 uses the port number itself. Each revision is a struct, so
// that code written once for both can take it as a template parameter.

#include <cstdint>

namespace Private {
namespace reg {

constexpr uint8_t FrameStart = 0x4A; // 'J'
constexpr uint8_t FrameEnd = 0x53;   // 'S'

// Done flags: bit p of the motor done register is the done flag of motor port p, in both
// revisions. The state daemon, the library's isPidActive and the simulator all use this.
constexpr uint8_t motorDoneBit(uint8_t port) { return static_cast<uint8_t>(1u << port); }

// Bit p + 4 of the servo enable register enables servo port p.
constexpr uint8_t servoEnableBit(uint8_t port) { return static_cast<uint8_t>(1u << (4 + port)); }

// The board's LED is driven by digital line 12.
constexpr uint16_t LedMask = 0x1000;

struct rev3 {
    static constexpr uint8_t Revision = 3;
    static constexpr uint32_t BufferSize = 88;
    static constexpr uint8_t LastWritable = 151;
    // Servo positions run from 0 to this, over pulses of 600 to 2400 microseconds.
    static constexpr uint16_t ServoFullScale = 2047;

    static constexpr uint8_t motorSlot(uint8_t port) { return port == 2 ? 3 : port == 3 ? 2 : port; }

    static constexpr uint8_t FirmwareVersion = 1;
    static constexpr uint8_t DigitalInputs = 3;
    static constexpr uint8_t DigitalOutputs = 5;
    static constexpr uint8_t DigitalDirections = 9;
    static constexpr uint8_t analogInput(uint8_t port) { return static_cast<uint8_t>(11 + 2 * port); }
    static constexpr uint8_t MagnetoX = 24, MagnetoY = 26, MagnetoZ = 28;
    static constexpr uint8_t AccelX = 30, AccelY = 32, AccelZ = 34;
    static constexpr uint8_t GyroX = 36, GyroY = 38, GyroZ = 40;
    static constexpr uint8_t motorPosition(uint8_t slot) { return static_cast<uint8_t>(42 + 4 * slot); }
    static constexpr uint8_t MotorModes = 58;
    static constexpr uint8_t MotorDirections = 59;
    static constexpr uint8_t MotorDone = 60;
    static constexpr uint8_t ServoEnables = 61;
    static constexpr uint8_t motorVelocity(uint8_t slot) { return static_cast<uint8_t>(62 + 4 * slot); }
    static constexpr uint8_t motorGoalVelocity(uint8_t slot) { return static_cast<uint8_t>(62 + 2 * slot); }
    static constexpr uint8_t motorPwm(uint8_t slot) { return static_cast<uint8_t>(70 + 2 * slot); }
    static constexpr uint8_t servoPosition(uint8_t port) { return static_cast<uint8_t>(78 + 2 * port); }
    static constexpr uint8_t Battery = 86;
    // Six 16-bit gains from the base: +0 p, +2 pd, +4 i, +6 id, +8 d, +10 dd.
    static constexpr uint8_t pidGains(uint8_t slot) { return static_cast<uint8_t>(88 + 12 * slot); }
    // Written in ticks times 250.
    static constexpr uint8_t motorGoalPosition(uint8_t slot) { return static_cast<uint8_t>(136 + 4 * slot); }
    static constexpr int32_t UnitsPerTick = 250;
};

struct rev2 {
    static constexpr uint8_t Revision = 2;
    static constexpr uint32_t BufferSize = 86;
    static constexpr uint8_t LastWritable = 148;
    static constexpr uint16_t ServoFullScale = 1023;

    static constexpr uint8_t motorSlot(uint8_t port) { return port; }

    static constexpr uint8_t DigitalInputs = 1;
    static constexpr uint8_t DigitalOutputs = 3;
    static constexpr uint8_t DigitalPullups = 5;
    static constexpr uint8_t DigitalDirections = 7;
    static constexpr uint8_t analogInput(uint8_t port) { return static_cast<uint8_t>(9 + 2 * port); }
    static constexpr uint8_t AnalogPullups = 21;
    static constexpr uint8_t MagnetoX = 22, MagnetoY = 24, MagnetoZ = 26;
    static constexpr uint8_t AccelX = 28, AccelY = 30, AccelZ = 32;
    static constexpr uint8_t GyroX = 34, GyroY = 36, GyroZ = 38;
    static constexpr uint8_t motorPosition(uint8_t slot) { return static_cast<uint8_t>(40 + 4 * slot); }
    static constexpr uint8_t MotorModes = 56;
    static constexpr uint8_t MotorDirections = 57;
    static constexpr uint8_t MotorDone = 58;
    static constexpr uint8_t ServoEnables = 59;
    static constexpr uint8_t motorGoalVelocity(uint8_t slot) { return static_cast<uint8_t>(60 + 2 * slot); }
    static constexpr uint8_t motorPwm(uint8_t slot) { return static_cast<uint8_t>(68 + 2 * slot); }
    static constexpr uint8_t servoPosition(uint8_t port) { return static_cast<uint8_t>(76 + 2 * port); }
    static constexpr uint8_t pidGains(uint8_t slot) { return static_cast<uint8_t>(86 + 12 * slot); }
    static constexpr uint8_t motorGoalPosition(uint8_t slot) { return static_cast<uint8_t>(133 + 4 * slot); }
};

} // namespace reg
} // namespace Private
