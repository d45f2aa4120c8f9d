#pragma once
// Key presses in what one read of the input device returned.

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// Records are this platform's struct input_event (16 bytes on 32-bit kernels, 24 on 64-bit).
constexpr size_t EventRecordSize = sizeof(input_event);

struct read_summary {
    int32_t shown_value; // the first key press's value, else the first record's
    bool pressed;        // some record is a key press (EV_KEY, value 1)
};

// `size` is at least one record; a trailing partial record is not looked at.
read_summary summarise_read(const unsigned char* bytes, size_t size);
