/*
 * Looks through the whole records of one read and stops at the first key press; without one, it
 * reports the first record's value.
 */
#include "input_events.hpp"

#include <cstring>

namespace {

// Linux sends 0 for a release and 2 for autorepeat, so holding the button down is not a new press.
constexpr int32_t PressValue = 1;

input_event record_at(const unsigned char* bytes, size_t index) {
    input_event record;
    // Copied rather than cast, as the bytes need not be aligned for an input_event.
    std::memcpy(&record, bytes + index * EventRecordSize, sizeof record);
    return record;
}

} // namespace

read_summary summarise_read(const unsigned char* bytes, size_t size) {
    const size_t count = size / EventRecordSize;
    for (size_t i = 0; i < count; ++i) {
        const input_event record = record_at(bytes, i);
        if (record.type == EV_KEY && record.value == PressValue) return {record.value, true};
    }
    return {record_at(bytes, 0).value, false};
}
