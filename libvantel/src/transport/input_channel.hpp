#pragma once
// The receiving side of a bus connection: turns arriving bytes into packets.

#include "core/packet.hpp"

#include <vantel/result.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace vantel {

class input_channel {
public:
    virtual ~input_channel() = default;
    // The next packet from the stream, or a failure; code 11 means nothing complete yet.
    // Never waits.
    virtual result<packet> read() = 0;
    virtual bool is_available() const = 0;
    // When read() must next be called even if no byte arrives (a document due by then);
    // time_point::max() when never.
    virtual std::chrono::steady_clock::time_point deadline() const = 0;
    // The node did not read for a while (it held the peer back): a document under way gets
    // its whole time again from now.
    virtual void restart_deadline() = 0;
    // Nothing more to read until the connection shows readable again: no whole document is
    // buffered and the last receive emptied the socket. Lets a reader stop without a receive
    // that only says so.
    virtual bool exhausted() const = 0;
    // The peer closed its side or the connection failed: what is buffered is all there is.
    virtual bool ended() const = 0;
    // Bytes held for a long document still arriving (counted in receive_budget); 0 when none.
    virtual uint64_t held_for_partial() const = 0;
    // Drops what is buffered and closes the connection, for `reason` (said on stderr).
    virtual void give_up(const std::string& reason) = 0;
};

} // namespace vantel
