/*
 * Computes a CRC-32 a byte at a time from a table built at compile time, and reverses bit order.
 * The running value is neither inverted on entry nor on return, so input split over several calls
 * gives the same result as one call.
 */
#include <vantel/crc.h>

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_table();

} // namespace

extern "C" uint32_t crc_update(uint32_t crc, const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) crc = crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

extern "C" uint32_t crc_reflect(uint32_t value, uint32_t count) {
    if (count <= 1) return value & 1u;
    uint32_t reflected = 0;
    // With a count of 3, value 1 becomes 4. Counts above 32 are allowed: the bounds on i and to
    // keep both shifts below the word's width.
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        const uint32_t to = count - 1 - i;
        if (to < 32 && (value & (1u << i))) reflected |= 1u << to;
    }
    return reflected;
}
