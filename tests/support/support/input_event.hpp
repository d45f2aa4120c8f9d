#pragma once
// One record of a Linux input device (struct input_event) as the bytes a reader of the
// device gets: what stands in for the e-stop button in the tests and the benchmark.

#include <linux/input.h>

#include <cstdint>
#include <string>

namespace pellar_test {

inline std::string input_record(uint16_t type, uint16_t code, int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return std::string(reinterpret_cast<const char*>(&event), sizeof event);
}

} // namespace pellar_test
