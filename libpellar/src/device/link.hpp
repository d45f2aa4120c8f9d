#pragma once
// The device classes reach the co-processor only through these names: the process's link,
// the revision 2 column of the register map and the register operations over them.

#include <coprocessor/pellar.hpp>
#include <coprocessor/register_map.hpp>
#include <coprocessor/registers.hpp>

namespace Private {

using regs = reg::rev2;

inline Pellar& link() { return *Pellar::instance(); }

inline reg::registers<regs> registers() { return reg::registers<regs>(link()); }

} // namespace Private
