// Reading a packet from a received wire document: read_received() on the unvalidated bytes
// gives what validating the whole document and then reading it gives (the same packet, the
// same binding error text, "not valid BSON", or the refusal of a document without routing
// fields or payload), and every packet it gives survives a write/read round trip.

#include "fuzz_check.hpp"
#include "packet_roundtrip.hpp"

#include "core/packet.hpp"
#include "core/utf8_rules.hpp"

#include <bson/bson.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// What validating first and then reading makes of `doc`: the packet, or the failure's text.
vantel::result<vantel::packet> read_validated(const vantel::bson& doc) {
    // The UTF-8 rule is the bus's own walk (its cases are in the packet tests): libbson's JSON
    // writer, tried as a second judge, writes an empty value for a subdocument it cannot read
    // and goes on, and its visitor skips such a subdocument too.
    if (!bson_validate(doc.raw(), BSON_VALIDATE_NONE, nullptr) || !vantel::utf8_throughout(doc.raw()))
        return vantel::result<vantel::packet>("Received document is not valid BSON", 0);
    bson_iter_t meta;
    if (!bson_iter_init_find(&meta, doc.raw(), "meta") || !BSON_ITER_HOLDS_DOCUMENT(&meta))
        return vantel::result<vantel::packet>("Received document has no routing fields", 0);
    try {
        vantel::packet p(doc);
        if (p.msg.raw() == nullptr)
            return vantel::result<vantel::packet>("Received document carries no payload document", 0);
        return p;
    } catch (const std::invalid_argument& error) {
        const char* text = error.what();
        FUZZ_CHECK(std::strncmp(text, "required key ", 13) == 0 || std::strncmp(text, "key ", 4) == 0);
        return vantel::result<vantel::packet>(text, 0);
    }
}

void check_same(const vantel::packet& a, const vantel::packet& b) {
    FUZZ_CHECK(a.topic == b.topic);
    FUZZ_CHECK(a.stamp.seconds == b.stamp.seconds && a.stamp.microseconds == b.stamp.microseconds);
    FUZZ_CHECK(a.origin_id == b.origin_id && a.id == b.id && a.path == b.path);
    FUZZ_CHECK(a.droppable == b.droppable);
    FUZZ_CHECK(vantel_fuzz::same_bytes(a.msg, b.msg));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only the framing is checked first, as the stream reader checks it.
    vantel::bson doc(bson_new_from_data(data, size), true);
    if (doc.raw() == nullptr) return 0;
    vantel::result<vantel::packet> got = vantel::packet::read_received(doc);
    vantel::result<vantel::packet> expected = read_validated(doc);
    FUZZ_CHECK(got.success() == expected.success());
    if (!got) {
        FUZZ_CHECK(got.message() == expected.message());
        return 0;
    }
    check_same(got.unwrap(), expected.unwrap());
    vantel_fuzz::check_roundtrip(got.unwrap());
    return 0;
}
