#pragma once
// The device classes reach the co-processor only through these two names: the process's
// link and the revision 2 column of the register map.

#include <coprocessor/pellar.hpp>
#include <coprocessor/register_map.hpp>

namespace Private {

namespace regs = reg::rev2;

inline Pellar& link() { return *Pellar::instance(); }

// Returns `value` with `mask` set or cleared.
template <typename T>
constexpr T withBits(T value, T mask, bool set) {
    return static_cast<T>(set ? (value | mask) : (value & ~mask));
}

} // namespace Private
