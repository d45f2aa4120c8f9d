#pragma once
// The bus has no event loop of its own: programs call spin_once() from one thread, and
// wait_for_work() between passes instead of sleeping.

#include <vantel/result.hpp>

#include <chrono>

namespace vantel {
namespace spinner {

// One pass: spin_update() of every enrolled node, link and server, in enrolment order.
void_result spin_once();
// spin_once() and wait_for_work() until a pass fails; returns that failure. Does not look
// at should_exit().
void_result spin();
// Sleeps until some node of this process has work for spin_once() (a received packet, a
// connection accepted or gone, a link waiting for its first pass), notify() was called or
// SIGINT arrived; at most `max_wait`. True when woken by work, false when the time ran out.
// Call it from the thread that spins.
bool wait_for_work(std::chrono::microseconds max_wait = std::chrono::microseconds::max());
// Makes the wait_for_work() in progress, or else the next one, return at once. Safe from any
// thread: for programs whose other threads hand work to the spinning thread.
void notify();

} // namespace spinner

// Installs the SIGINT handler that sets the exit flag.
void register_signal_handlers();
// True once SIGINT arrived after register_signal_handlers().
bool should_exit();

} // namespace vantel
