/*
 * Turns one host frame into one reply of the same length. The writes of an accepted frame go into
 * the model before the registers are read, so the reply already reflects them; a rejected frame
 * leaves the model alone and is answered with zeros.
 */
#include "sim/frame.hpp"

#include "coprocessor/register_map.hpp"
#include "register_view.hpp"

namespace sim {

namespace {

constexpr std::size_t HeaderSize = 4; // start, revision, sequence, write count

const register_view* accepted_view(const uint8_t* frame, std::size_t size) {
    // Four header bytes and a separate end byte must exist before any byte is looked at.
    if (size < HeaderSize + 1) return nullptr;
    const register_view* view = register_view::for_revision(frame[1]);
    if (!view || size != view->buffer_size()) return nullptr;
    if (frame[0] != Private::reg::FrameStart || frame[size - 1] != Private::reg::FrameEnd) return nullptr;
    if (frame[3] > view->max_writes()) return nullptr;
    return view;
}

} // namespace

frame_reply handle_frame(physical_model& model, const uint8_t* frame, std::size_t size) {
    frame_reply reply;
    reply.bytes.assign(size, 0);
    const register_view* view = accepted_view(frame, size);
    if (!view) return reply;
    view->apply_writes(model, frame + HeaderSize, frame[3]);
    view->read_image(model, reply.bytes.data());
    reply.in_step = true;
    return reply;
}

} // namespace sim
