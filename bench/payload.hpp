#pragma once
// The benchmark message: a BSON document of an exact total size, { "b": binary }, whose
// binary starts with the send stamp and a sequence number. Every system carries these
// same bytes, so the application payload is equal for all of them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct stamp {
    int64_t sent_ns = 0;
    int64_t seq = 0;
};

// A document of `size` bytes (at least 29) carrying `s`.
std::vector<uint8_t> make_payload(size_t size, stamp s);
// Puts `s` into a payload made by make_payload, in place: a publisher builds its payload once,
// so that a long one's making and freeing is not measured with the bus.
void restamp(std::vector<uint8_t>* payload, stamp s);
// The stamp inside a payload made by make_payload; false when the bytes are not one.
bool read_payload(const uint8_t* data, size_t length, stamp* out);

} // namespace bench
