#pragma once
// One bus connection seen from the node: opened once, offers channels while usable, and
// notices when the peer has gone.

#include "transport/input_channel.hpp"
#include "transport/output_channel.hpp"

#include <vantel/option.hpp>
#include <vantel/result.hpp>

namespace vantel {

class transport {
public:
    virtual ~transport() = default;
    [[nodiscard]] virtual void_result open() = 0;
    virtual void_result close() = 0;
    // The channels while the connection is usable; empty otherwise. The transport owns them.
    virtual option<input_channel*> input() const = 0;
    virtual option<output_channel*> output() const = 0;
    // Run after the input channel was read; closes the transport once the peer has gone and
    // nothing whole is left to read.
    virtual void_result update() = 0;
    // The descriptor whose readiness tells of activity; -1 once closed.
    virtual int poll_fd() const = 0;
};

} // namespace vantel
