#pragma once
// Analog ports 0 to 5 as co-processor registers. Holds no state. Ports above 5 write
// nothing and read 0.

#include <cstdint>

namespace Private {

class Analog {
public:
    static Analog* instance();

    // The 12-bit reading; leaves the pull-up alone.
    uint16_t value(uint8_t port);
    bool pullup(uint8_t port);
    // Writes the pull-up register even when the bit does not change.
    void setPullup(uint8_t port, bool enabled);

private:
    Analog() = default;
    Analog(const Analog&) = default;
    Analog& operator=(const Analog&) = default;
};

} // namespace Private
