/*
 * Forwards the public spinner functions to the one spinner_impl and the work signal. spin()
 * alternates a pass with a wait until a pass fails. SIGINT sets a flag and rings the work signal,
 * so a sleeping wait returns and should_exit() turns true.
 */
#include <vantel/spinner.hpp>

#include "core/spinner_impl.hpp"
#include "core/work_signal.hpp"

#include <csignal>

namespace vantel {

namespace {

// Written only by the signal handler, read by polling.
volatile std::sig_atomic_t exit_requested = 0;

void on_interrupt(int) {
    exit_requested = 1;
    work_signal::ref().ring();
}

} // namespace

namespace spinner {

void_result spin_once() { return spinner_impl::ref().spin_once(); }

void_result spin() {
    for (;;) {
        void_result r = spin_once();
        if (r.failure()) return r;
        (void)wait_for_work();
    }
}

bool wait_for_work(std::chrono::microseconds max_wait) { return spinner_impl::ref().wait_for_work(max_wait); }

void notify() { work_signal::ref().ring(); }

} // namespace spinner

void register_signal_handlers() { std::signal(SIGINT, on_interrupt); }

bool should_exit() { return exit_requested != 0; }

} // namespace vantel
