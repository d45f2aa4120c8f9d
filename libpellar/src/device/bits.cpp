/*
 * Counts leading zeros one byte at a time from the top, using a table built at compile time.
 */
#include "device/bits.hpp"

#include <array>

namespace Private {

namespace {

// Leading zeros of each byte value: 8 for 0, 0 from 128 on.
constexpr std::array<uint8_t, 256> makeByteTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        uint8_t zeros = 8;
        // For v = 5 three shifts reach 0, leaving 5.
        for (unsigned x = v; x != 0; x >>= 1) --zeros;
        table[v] = zeros;
    }
    return table;
}

constexpr std::array<uint8_t, 256> ByteLeadingZeros = makeByteTable();

} // namespace

uint8_t Bits::leadingZeros(uint32_t value) {
    uint8_t count = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t zeros = ByteLeadingZeros[(value >> shift) & 0xFFu];
        count = static_cast<uint8_t>(count + zeros);
        // For 0x00012345 the bytes 0x00 and 0x01 add 8 and 7, ending at 15.
        if (zeros != 8) break;
    }
    return count;
}

} // namespace Private
