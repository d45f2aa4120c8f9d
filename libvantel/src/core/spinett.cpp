/*
 * Enrols a spinett on construction, withdraws it on destruction, and draws its serial from an
 * atomic counter.
 */
#include "core/spinett.hpp"

#include "core/spinner_impl.hpp"

#include <atomic>

namespace vantel {

namespace {

std::atomic<uint64_t> next_serial{1};

} // namespace

spinett::spinett() : _serial(next_serial++) { spinner_impl::ref().register_spinett(this); }

spinett::~spinett() { spinner_impl::ref().unregister_spinett(this); }

} // namespace vantel
