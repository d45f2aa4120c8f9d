// The simulator's answer to any frame: a reply exactly as long as the frame; an out-of-step
// reply is all zeros and leaves the hardware as it was; an in-step reply starts with 0x4A.
// The model then runs for a moment on whatever was written, so odd goals and duties are
// exercised by the motion model too.

#include "fuzz_check.hpp"

#include <sim/frame.hpp>

#include <cstring>

namespace {

bool same_outputs(const sim::physical_model& a, const sim::physical_model& b) {
    for (unsigned p = 0; p < sim::MotorPorts; ++p) {
        const sim::motor_state& x = a.motors[p];
        const sim::motor_state& y = b.motors[p];
        if (x.mode != y.mode || x.direction != y.direction || x.pwm != y.pwm || x.goal_velocity != y.goal_velocity
            || x.goal_position != y.goal_position || x.position != y.position || x.pid_gains != y.pid_gains)
            return false;
    }
    for (unsigned p = 0; p < sim::ServoPorts; ++p)
        if (a.servos[p].enabled != b.servos[p].enabled || a.servos[p].pulse != b.servos[p].pulse) return false;
    return a.digital_outputs == b.digital_outputs && a.digital_directions == b.digital_directions
        && a.digital_pullups == b.digital_pullups && a.analog_pullups == b.analog_pullups;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::physical_model model;
    const sim::physical_model fresh = model;
    sim::frame_reply reply = sim::handle_frame(model, data, size);
    FUZZ_CHECK(reply.bytes.size() == size);
    if (!reply.in_step) {
        for (uint8_t byte : reply.bytes) FUZZ_CHECK(byte == 0);
        FUZZ_CHECK(same_outputs(model, fresh));
        return 0;
    }
    FUZZ_CHECK(reply.bytes[0] == 0x4A);
    model.advance(0.25);
    model.advance(1e6);
    // A second frame on the moved model must be answered the same way as the first.
    sim::frame_reply second = sim::handle_frame(model, data, size);
    FUZZ_CHECK(second.in_step && second.bytes.size() == size);
    return 0;
}
