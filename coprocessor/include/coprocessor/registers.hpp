#pragma once
// The register operations both register stacks share, written once for either register
// map (reg::rev2 or reg::rev3, which must match the link's frame revision). Every
// read-modify-write and every group of writes holds the link for all its exchanges, so
// threads updating neighbouring fields of one register never undo each other's writes.

#include "coprocessor/pellar.hpp"
#include "coprocessor/register_map.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace Private {
namespace reg {

// In call order p, i, d, pd, id, dd.
using pid_gains = std::array<int16_t, 6>;

template <typename Map>
class registers {
public:
    explicit registers(Pellar& link) : _link(link) {}

    // Decoded from `image`, or with a null image from a fresh exchange.
    uint32_t read(uint8_t address, int width, const unsigned char* image = nullptr) {
        return Pellar::session(_link).read(address, width, image);
    }
    void write(uint8_t address, uint32_t value, int width) { Pellar::session(_link).write(address, value, width); }

    bool bit(uint8_t address, int width, uint32_t mask, const unsigned char* image = nullptr) {
        return (read(address, width, image) & mask) != 0;
    }

    // Sets or clears `mask` with a fresh read and a write of the whole register; with
    // `onlyWhenChanged` the write is left out when no bit changes.
    void updateBits(uint8_t address, int width, uint32_t mask, bool set, bool onlyWhenChanged = false) {
        Pellar::session held(_link);
        const uint32_t old = held.read(address, width);
        const uint32_t updated = set ? old | mask : old & ~mask;
        if (!onlyWhenChanged || updated != old) held.write(address, updated, width);
    }

    // The 2-bit field of motor `port` in a mode or direction register.
    uint8_t motorField(uint8_t address, uint8_t port, const unsigned char* image = nullptr) {
        return static_cast<uint8_t>((read(address, 1, image) >> shiftOf(port)) & 3u);
    }
    // Values are masked to 2 bits, so a bad one never reaches a neighbouring motor's field.
    void setMotorField(uint8_t address, uint8_t port, uint8_t value) {
        Pellar::session held(_link);
        setMotorField(held, address, port, value);
    }

    // Open-loop mode first, then a duty of min(4 * power, 400) computed in 16 bits.
    void setPwm(uint8_t port, uint16_t power) {
        Pellar::session held(_link);
        setMotorField(held, Map::MotorModes, port, 0);
        const auto duty = static_cast<uint16_t>(power * 4u);
        held.write(Map::motorPwm(Map::motorSlot(port)), std::min<uint16_t>(duty, 400), 2);
    }
    // Open-loop mode first, then the direction field.
    void setDirection(uint8_t port, uint8_t direction) {
        Pellar::session held(_link);
        setMotorField(held, Map::MotorModes, port, 0);
        setMotorField(held, Map::MotorDirections, port, direction);
    }
    // Open-loop mode, then direction 0 (which sets the mode once more).
    void stop(uint8_t port) {
        Pellar::session held(_link);
        setMotorField(held, Map::MotorModes, port, 0);
        setMotorField(held, Map::MotorModes, port, 0);
        setMotorField(held, Map::MotorDirections, port, 0);
    }

    // Six 16-bit writes from the slot's base, in the order p, i, d, pd, id, dd.
    void setPidGains(uint8_t port, const pid_gains& gains) {
        static constexpr std::array<uint8_t, 6> Offsets{0, 4, 8, 2, 6, 10};
        const uint8_t base = Map::pidGains(Map::motorSlot(port));
        Pellar::session held(_link);
        for (std::size_t k = 0; k < Offsets.size(); ++k)
            held.write(static_cast<uint8_t>(base + Offsets[k]), static_cast<uint16_t>(gains[k]), 2);
    }

    // Position 0 to ServoFullScale as a pulse of 600 to 2400 microseconds, and back.
    static uint16_t servoPulse(uint16_t position) {
        const double clamped = std::min(position, Map::ServoFullScale);
        return static_cast<uint16_t>(clamped / Map::ServoFullScale * 1800.0 + 1500.0 - 900.0);
    }
    static uint16_t servoPosition(uint16_t pulse) {
        // 10 pulse units per degree around 1500, 180 degrees for the whole position range.
        const double x = ((pulse - 1500.0) / 10.0 + 90.0) * Map::ServoFullScale / 180.0;
        if (x < 0) return 0;
        if (x > Map::ServoFullScale) return Map::ServoFullScale;
        return static_cast<uint16_t>(x);
    }

private:
    static unsigned shiftOf(uint8_t port) { return 2u * Map::motorSlot(port); }

    static void setMotorField(Pellar::session& held, uint8_t address, uint8_t port, uint8_t value) {
        const unsigned shift = shiftOf(port);
        const uint32_t old = held.read(address, 1);
        held.write(address, (old & ~(3u << shift)) | ((value & 3u) << shift), 1);
    }

    Pellar& _link;
};

} // namespace reg
} // namespace Private
