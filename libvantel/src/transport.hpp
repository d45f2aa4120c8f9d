#pragma once
// One bus connection seen from the node: opened once, offers channels while usable, and
// notices when the peer has gone.

#include "input_channel.hpp"
#include "output_channel.hpp"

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
    // Periodic check run by the I/O thread; may close the transport.
    virtual void_result update() = 0;
};

} // namespace vantel
