#pragma once

#include <cstdint>

namespace Private {

class Bits {
public:
    // Leading zero bits of `value`, 0 to 32 (32 for 0).
    static uint8_t leadingZeros(uint32_t value);
};

} // namespace Private
