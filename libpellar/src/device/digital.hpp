#pragma once
// Digital ports 0 to 15, one bit each in the 16-bit digital registers. Holds no state.
// Ports above 15 write nothing and read 0. Values are the raw line levels (no inversion).

#include <cstdint>

namespace Private {

class Digital {
public:
    enum Direction : uint8_t { In = 0, Out = 1, Unknown = 2 };

    static Digital* instance();

    bool value(uint8_t port);
    bool setValue(uint8_t port, bool value);
    Direction direction(uint8_t port);
    // Unknown leaves the direction unchanged and returns false.
    bool setDirection(uint8_t port, Direction direction);
    bool pullup(uint8_t port);
    bool setPullup(uint8_t port, bool enabled);
    void wiggle();

private:
    Digital() = default;
    Digital(const Digital&) = default;
    Digital& operator=(const Digital&) = default;
};

} // namespace Private
