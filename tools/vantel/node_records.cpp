/*
 * Turns a node-information document into a node_record, or into nothing as soon as one key is
 * missing or has another type. find demands the exact BSON type and read_strings holds every array
 * element to the same rule, so callers get a complete record or none.
 */
#include "node_records.hpp"

namespace vantel_tool {

namespace {

bool find(const bson_t* doc, const char* key, bson_type_t type, bson_iter_t* it) {
    return bson_iter_init_find(it, doc, key) && bson_iter_type(it) == type;
}

bool read_strings(const bson_t* doc, const char* key, std::vector<std::string>* out) {
    bson_iter_t it, child;
    if (!find(doc, key, BSON_TYPE_ARRAY, &it) || !bson_iter_recurse(&it, &child)) return false;
    while (bson_iter_next(&child)) {
        // One element of another type fails the whole list; strings already appended are dropped
        // with the caller's record.
        if (!BSON_ITER_HOLDS_UTF8(&child)) return false;
        uint32_t length = 0;
        const char* text = bson_iter_utf8(&child, &length);
        out->emplace_back(text, length);
    }
    return true;
}

} // namespace

std::optional<node_record> read_node_record(const bson_t* document) {
    if (document == nullptr) return std::nullopt;
    node_record record;
    bson_iter_t it;
    if (!find(document, "name", BSON_TYPE_UTF8, &it)) return std::nullopt;
    uint32_t length = 0;
    const char* name = bson_iter_utf8(&it, &length);
    record.name.assign(name, length);
    if (!find(document, "alive", BSON_TYPE_BOOL, &it)) return std::nullopt;
    record.alive = bson_iter_bool(&it);
    if (!find(document, "id", BSON_TYPE_INT32, &it)) return std::nullopt;
    // The cast keeps the bit pattern, so a stored -1 reads as 4294967295.
    record.id = static_cast<uint32_t>(bson_iter_int32(&it));
    if (!read_strings(document, "in_topics", &record.in_topics)) return std::nullopt;
    if (!read_strings(document, "out_topics", &record.out_topics)) return std::nullopt;
    return record;
}

} // namespace vantel_tool
