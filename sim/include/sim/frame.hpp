#pragma once
// The firmware's answer to one frame, as a pure function of the model and the frame bytes,
// so that tests and fuzzers can drive it without a socket.

#include "sim/model.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct frame_reply {
    std::vector<uint8_t> bytes; // always as long as the frame
    bool in_step = false;       // false: malformed frame, all-zero reply, model untouched
};

// Applies a well-formed frame's (address, byte) writes to `model`, then returns 0x4A and the
// register file of the frame's revision. Never reads past `size`; any input is safe.
frame_reply handle_frame(physical_model& model, const uint8_t* frame, std::size_t size);

} // namespace sim
