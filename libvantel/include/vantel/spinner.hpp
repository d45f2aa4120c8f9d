#pragma once
// The bus has no event loop of its own: programs call spin_once() from one thread.

#include <vantel/result.hpp>

namespace vantel {
namespace spinner {

// One pass: spin_update() of every enrolled node, link and server, in enrolment order.
void_result spin_once();
// spin_once() until it fails; returns that failure. Neither sleeps nor looks at should_exit().
void_result spin();

} // namespace spinner

// Installs the SIGINT handler that sets the exit flag.
void register_signal_handlers();
// True once SIGINT arrived after register_signal_handlers().
bool should_exit();

} // namespace vantel
