#pragma once
// The device classes reach the co-processor only through these names: the process's link,
// the revision 2 column of the register map and the register operations over them.

#include <coprocessor/pellar.hpp>
#include <coprocessor/register_map.hpp>
#include <coprocessor/registers.hpp>

namespace Private {

using regs = reg::rev2;

// The process's link. A program whose configured device does not open ends here, at its
// first device call: running on without the co-processor, every sensor would read 0 and
// every wait for a motor or a pin would last forever.
Pellar& link();

inline reg::registers<regs> registers() { return reg::registers<regs>(link()); }

} // namespace Private
