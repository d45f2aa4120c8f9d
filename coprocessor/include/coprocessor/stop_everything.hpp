#pragma once
// The robot's safe state: every motor off (open-loop mode, direction off, PWM 0) and every
// servo disabled.

#include "coprocessor/pellar.hpp"

namespace Private {

// Sends the safe state as one frame of whole-register writes. Nothing is read first, so no
// other writer of the link (torbank, another program) can be half-overwritten, and the
// co-processor applies it at once. True when the exchange went through and was in step.
bool stopEverything(Pellar& link);

} // namespace Private
