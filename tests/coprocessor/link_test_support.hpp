#pragma once
// Small helpers shared by the link tests of both frame revisions.

#include "link_peer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar_test {

// The frame the link must send: header, sequence number, body from byte 3, end byte.
inline frame expected_frame(size_t length, uint8_t revision, uint8_t sequence, const std::vector<uint8_t>& from_byte3) {
    frame f(length, 0);
    f[0] = 0x4A;
    f[1] = revision;
    f[2] = sequence;
    std::copy(from_byte3.begin(), from_byte3.end(), f.begin() + 3);
    f[length - 1] = 0x53;
    return f;
}

// Puts the process peer back to an in-step, all-zero register file with no frames recorded.
inline frame_peer& reset_peer() {
    frame_peer& peer = link_peer();
    peer.set_sync_byte(0x4A);
    peer.set_reply({});
    peer.set_apply_writes(false);
    peer.set_reply_delay(std::chrono::milliseconds(0));
    peer.clear_frames();
    return peer;
}

inline std::string regex_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string(".[]{}()\\*+?|^$").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// Runs `body` with standard error captured and returns what it wrote.
template <typename Body>
std::string stderr_of(Body body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

} // namespace pellar_test
