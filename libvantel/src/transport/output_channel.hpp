#pragma once
// The sending side of a bus connection: takes packets and writes their wire documents onto
// it without ever waiting, keeping in order what the connection cannot take yet.

#include "core/packet.hpp"

#include <vantel/result.hpp>

#include <chrono>
#include <cstdint>

namespace vantel {

class output_channel {
public:
    using clock = std::chrono::steady_clock;

    virtual ~output_channel() = default;
    // Places the built packet's wire document behind whatever waits, then flush()es.
    virtual void_result write(const packet& p) = 0;
    // Queues the built packet behind whatever waits, without a system call; fails for an
    // unbuilt packet.
    virtual void_result queue(const packet& p) = 0;
    // Writes as much of what waits as the connection takes now. A send error discards
    // everything waiting and is returned.
    virtual void_result flush() = 0;
    // Packets not yet written whole.
    virtual uint32_t waiting() const = 0;
    // When the connection counts as stalled: what waits has had no byte taken since this
    // long ago. clock::time_point::max() while nothing waits.
    virtual clock::time_point stall_deadline() const = 0;
    // Gives the connection up: discards what waits and closes it.
    virtual void abandon() = 0;
    virtual bool is_available() const = 0;
};

} // namespace vantel
