#pragma once
// The input device's byte stream as whole records. A read may end inside a record; its rest
// comes with the next read and the two are joined, so no record is lost or misread.

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Records are this platform's struct input_event (16 bytes on 32-bit kernels, 24 on 64-bit).
constexpr size_t EventRecordSize = sizeof(input_event);

class event_reader {
public:
    // Takes the bytes of one read; returns the records they completed, in order.
    std::vector<input_event> take(const unsigned char* bytes, size_t size);

private:
    std::vector<unsigned char> _partial;
};

struct read_summary {
    int32_t shown_value; // the first key press's value, else the first record's
    bool pressed;        // some record is a key press (EV_KEY, value 1)
    bool held;           // the button is down after these records (unchanged when no key record)
};

// Every record counts. `held` is the button's state before them.
read_summary summarise(const std::vector<input_event>& records, bool held);
