#pragma once
// The 32-bit little-endian integers BSON writes its lengths and int32 values in.

#include <cstdint>

namespace vantel {

inline uint32_t read_le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16
        | static_cast<uint32_t>(at[3]) << 24;
}

inline void write_le32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace vantel
