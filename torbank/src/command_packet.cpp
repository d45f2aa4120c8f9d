/*
 * Splits a packed command document into its sender, time stamp and message. unpack_command looks
 * for "meta" and "msg" from copies of one start iterator, so their order in the document does not
 * matter. A part that is absent or not a document keeps the value command_packet starts with.
 */
#include <torbank/command_packet.hpp>

namespace {

bool find_in(const bson_iter_t& parent, const char* key, bson_type_t type, bson_iter_t& child) {
    return bson_iter_recurse(&parent, &child) && bson_iter_find(&child, key) && bson_iter_type(&child) == type;
}

// A missing key and a value of another type both read as 0, so the caller cannot tell them from a
// stored 0.
int32_t int32_in(const bson_iter_t& parent, const char* key) {
    bson_iter_t value;
    return find_in(parent, key, BSON_TYPE_INT32, value) ? bson_iter_int32(&value) : 0;
}

vantel::bson document_of(const bson_iter_t& element) {
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&element, &length, &data);
    // Copies the bytes, so the message does not depend on the packed document's buffer; null means
    // the data was refused.
    bson_t* doc = bson_new_from_data(data, length);
    return doc ? vantel::bson(doc, true) : vantel::bson();
}

} // namespace

command_packet unpack_command(const vantel::bson& packed) {
    command_packet packet;
    bson_iter_t top;
    if (packed.raw() == nullptr || !bson_iter_init(&top, packed.raw())) return packet;
    bson_iter_t element = top;
    if (bson_iter_find(&element, "meta") && BSON_ITER_HOLDS_DOCUMENT(&element)) {
        packet.sender = int32_in(element, "origin_id");
        bson_iter_t stamp;
        if (find_in(element, "stamp", BSON_TYPE_DOCUMENT, stamp))
            packet.stamp = {int32_in(stamp, "seconds"), int32_in(stamp, "microseconds")};
    }
    element = top;
    if (bson_iter_find(&element, "msg") && BSON_ITER_HOLDS_DOCUMENT(&element)) packet.msg = document_of(element);
    return packet;
}
