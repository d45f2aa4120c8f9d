#pragma once
// The sending side of a bus connection: writes packets onto it.

#include "packet.hpp"

#include <vantel/result.hpp>

namespace vantel {

class output_channel {
public:
    virtual ~output_channel() = default;
    // Writes the built packet's wire document completely, or fails.
    virtual void_result write(const packet& p) = 0;
    virtual bool is_available() const = 0;
};

} // namespace vantel
