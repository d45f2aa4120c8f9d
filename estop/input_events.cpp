/*
 * Joins the bytes of successive reads into whole input records and reduces each batch to a press,
 * the button's state and a value to log. Only the unfinished tail is kept between calls; the
 * button's state belongs to the caller.
 */
#include "input_events.hpp"

#include <cstring>

namespace {

constexpr int32_t ReleaseValue = 0;
constexpr int32_t PressValue = 1;

} // namespace

std::vector<input_event> event_reader::take(const unsigned char* bytes, size_t size) {
    _partial.insert(_partial.end(), bytes, bytes + size);
    // With 24-byte records, 30 pending bytes give one record and leave 6 for the next call.
    const size_t count = _partial.size() / EventRecordSize;
    std::vector<input_event> records(count);
    if (count > 0) std::memcpy(records.data(), _partial.data(), count * EventRecordSize);
    _partial.erase(_partial.begin(), _partial.begin() + static_cast<std::ptrdiff_t>(count * EventRecordSize));
    return records;
}

// A key record's value is 1 for a press, 2 for the auto-repeat of a key held down, 0 for a
// release.
read_summary summarise(const std::vector<input_event>& records, bool held) {
    read_summary summary{records.empty() ? 0 : records.front().value, false, held};
    for (const input_event& record : records) {
        if (record.type != EV_KEY) continue;
        // The last key record decides, so a press and its release in one read give pressed true
        // and held false. An auto-repeat counts as held.
        summary.held = record.value != ReleaseValue;
        if (record.value == PressValue && !summary.pressed) {
            summary.pressed = true;
            summary.shown_value = record.value;
        }
    }
    return summary;
}
