#include "sim/in_process_device.hpp"

#include <cstring>

namespace sim {

bool in_process_device::exchange(const unsigned char* out, unsigned char* in, std::size_t n) {
    const std::vector<uint8_t> reply = _board.exchange(out, n);
    std::memcpy(in, reply.data(), n); // the simulator answers every frame with its own length
    return true;
}

} // namespace sim
