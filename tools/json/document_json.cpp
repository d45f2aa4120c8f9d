/*
 * Turns BSON into one line of relaxed extended JSON. to_json and value_json walk nested documents
 * and arrays through append_members, which calls value_json again for each element, so the
 * recursion goes as deep as the data. Doubles are formatted here by double_json; the remaining
 * scalar types go to libbson and are cut out of its text.
 */
#include "document_json.hpp"

#include <charconv>
#include <cmath>

namespace vantel_json {

namespace {

// libbson's text for the value types written here no differently from it.
std::string libbson_value_json(const bson_iter_t& value) {
    bson_t holder = BSON_INITIALIZER;
    bson_append_iter(&holder, "v", 1, &value);
    size_t length = 0;
    char* text = bson_as_relaxed_extended_json(&holder, &length);
    // These must match what libbson writes around a single field named v, since the value is cut
    // out by length. For the int32 5 the text is { "v" : 5 }, 11 characters; dropping 8 in front
    // and 2 behind leaves 5.
    const std::string head = "{ \"v\" : ", tail = " }";
    std::string out = text != nullptr && length >= head.size() + tail.size()
        ? std::string(text + head.size(), length - head.size() - tail.size())
        : "null";
    bson_free(text);
    bson_destroy(&holder);
    return out;
}

void append_members(std::string& out, bson_iter_t* it, bool array) {
    bool any = false;
    out += array ? "[ " : "{ ";
    while (bson_iter_next(it)) {
        out += any ? ", " : "";
        any = true;
        if (!array) out += string_json(bson_iter_key(it)) + " : ";
        out += value_json(*it);
    }
    out += array ? " ]" : " }";
}

} // namespace

std::string double_json(double value) {
    if (std::isnan(value)) return "{ \"$numberDouble\" : \"NaN\" }";
    if (std::isinf(value))
        return value > 0 ? "{ \"$numberDouble\" : \"Infinity\" }" : "{ \"$numberDouble\" : \"-Infinity\" }";
    char text[64];
    // Without a precision, to_chars picks the shortest text that reads back exactly. It writes no
    // terminator, so the string has to end at written.ptr.
    const auto written = std::to_chars(text, text + sizeof text, value);
    std::string out(text, written.ptr);
    // 3.0 is written as 3 and becomes 3.0 here; 0.5 and 1e+30 already read as doubles and stay.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string string_json(const std::string& text) {
    char* escaped = bson_utf8_escape_for_json(text.data(), static_cast<ssize_t>(text.size()));
    std::string out = "\"" + std::string(escaped != nullptr ? escaped : "") + "\"";
    bson_free(escaped);
    return out;
}

std::string value_json(const bson_iter_t& value) {
    bson_iter_t child;
    switch (bson_iter_type(&value)) {
    case BSON_TYPE_DOUBLE: return double_json(bson_iter_double(&value));
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
        std::string out;
        if (!bson_iter_recurse(&value, &child)) return "null";
        append_members(out, &child, bson_iter_type(&value) == BSON_TYPE_ARRAY);
        return out;
    }
    default: return libbson_value_json(value);
    }
}

std::string to_json(const bson_t* document) {
    bson_iter_t it;
    if (document == nullptr || !bson_iter_init(&it, document)) return "null";
    std::string out;
    append_members(out, &it, false);
    return out;
}

} // namespace vantel_json
