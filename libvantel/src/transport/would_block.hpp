#pragma once
// The result code of a socket call that would have had to wait: nothing to take, or no room.

#include <cerrno>
#include <cstdint>

namespace vantel {

constexpr uint32_t would_block = EAGAIN; // 11

} // namespace vantel
