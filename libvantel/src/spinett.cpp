/*
 * Ties registration with the single spinner to a spinett's lifetime.
 */
#include "spinett.hpp"

#include "spinner_impl.hpp"

namespace vantel {

spinett::spinett() { spinner_impl::ref().register_spinett(this); }

spinett::~spinett() { spinner_impl::ref().unregister_spinett(this); }

} // namespace vantel
