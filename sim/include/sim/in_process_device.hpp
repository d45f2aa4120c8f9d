#pragma once
// A link's device that is the simulator itself, without a socket: each exchange is one call
// of simulator::exchange on the calling thread. For tests that drive a link in-process.

#include "coprocessor/frame_device.hpp"
#include "sim/simulator.hpp"

#include <memory>

namespace sim {

class in_process_device final : public Private::frame_device {
public:
    explicit in_process_device(simulator& board) : _board(board) {}
    bool exchange(const unsigned char* out, unsigned char* in, std::size_t n) override;

private:
    simulator& _board;
};

// A device over `board`, which must outlive it.
inline std::unique_ptr<Private::frame_device> device_of(simulator& board) {
    return std::make_unique<in_process_device>(board);
}

} // namespace sim
