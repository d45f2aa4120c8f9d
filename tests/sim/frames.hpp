/*
 * Turns register writes into address and value pairs, most significant byte first, packs them into
 * a frame of fixed length, and reads big-endian values back out of a reply.
 */
#pragma once
// Building frames and decoding replies for the simulator tests.

#include "coprocessor/register_map.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace sim_test {

using writes = std::vector<std::pair<uint8_t, uint8_t>>;

inline writes w8(uint8_t address, uint8_t value) { return {{address, value}}; }
// 600 (0x0258) at address a becomes {a, 0x02} and {a + 1, 0x58}.
inline writes w16(uint8_t address, uint16_t value) {
    return {{address, uint8_t(value >> 8)}, {uint8_t(address + 1), uint8_t(value)}};
}
inline writes w32(uint8_t address, uint32_t value) {
    return {{address, uint8_t(value >> 24)},
            {uint8_t(address + 1), uint8_t(value >> 16)},
            {uint8_t(address + 2), uint8_t(value >> 8)},
            {uint8_t(address + 3), uint8_t(value)}};
}
inline writes operator+(writes a, const writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::size_t frame_size(uint8_t revision) {
    return revision == 3 ? Private::reg::rev3::BufferSize : Private::reg::rev2::BufferSize;
}

// A well-formed frame as the link builds it.
inline std::vector<uint8_t> frame(uint8_t revision, const writes& pairs = {}, uint8_t sequence = 1) {
    // The header is four bytes, the last being the pair count, which one byte limits to 255.
    std::vector<uint8_t> f{Private::reg::FrameStart, revision, sequence, uint8_t(pairs.size())};
    for (const auto& [address, value] : pairs) {
        f.push_back(address);
        f.push_back(value);
    }
    // Zeros fill the space after the pairs so that the end marker lands on the last byte of the
    // frame; pairs beyond that space would be cut off here.
    f.resize(frame_size(revision) - 1, 0);
    f.push_back(Private::reg::FrameEnd);
    return f;
}

inline uint16_t be16(const std::vector<uint8_t>& image, uint8_t address) {
    // at() throws on a reply too short to hold the register.
    return uint16_t(image.at(address) << 8 | image.at(address + 1u));
}
inline uint32_t be32(const std::vector<uint8_t>& image, uint8_t address) {
    return uint32_t(be16(image, address)) << 16 | be16(image, uint8_t(address + 2));
}

} // namespace sim_test
