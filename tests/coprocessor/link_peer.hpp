#pragma once
// The process's frame peer, under the process's link of whichever frame revision the test
// program is built with.

#include "frame_peer.hpp"

#include <coprocessor/pellar.hpp>

#include <memory>

namespace pellar_test {

// Made on first call and installed as the device of Private::Pellar::instance().
inline frame_peer& link_peer() {
    static frame_peer peer;
    static const bool installed = [] {
        Private::Pellar::install(Private::open_seqpacket(peer.path()));
        return true;
    }();
    (void)installed;
    return peer;
}

// A link of its own to `peer`, whose first frame carries sequence number 1.
inline std::unique_ptr<Private::Pellar> own_link(const frame_peer& peer) {
    return std::make_unique<Private::Pellar>(Private::open_seqpacket(peer.path()));
}

} // namespace pellar_test
