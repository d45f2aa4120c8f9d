// Reading a packet from a received wire document: either a binding error with its fixed
// text, or a packet that survives a write/read round trip.

#include "bson_input.hpp"
#include "fuzz_check.hpp"
#include "packet_roundtrip.hpp"

#include "packet.hpp"

#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vantel::bson doc = vantel_fuzz::received_document(data, size);
    if (doc.raw() == nullptr) return 0;
    try {
        vantel::packet p(doc);
        vantel_fuzz::check_roundtrip(p);
    } catch (const std::invalid_argument& error) {
        const char* text = error.what();
        FUZZ_CHECK(std::strncmp(text, "required key ", 13) == 0 || std::strncmp(text, "key ", 4) == 0);
    }
    return 0;
}
