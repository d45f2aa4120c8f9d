/*
 * Turns an MQTT command into a bus document in two independent steps. allowed_bus_topic() strips
 * the command prefix and looks the rest up in the configured list. convert_command() then bounds
 * and parses the payload and converts it by the contract's rule for that topic or, where there is
 * none, by the recursive convert_any(). Inside, an empty string means success and other text is
 * the refusal, which the public functions return as a failed result.
 */
#include "command_conversion.hpp"

#include <torbank/command_contract.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantel_mqtt {

namespace {

namespace contract = torbank_contract;

// A copy of `in` in which every integer is an int32; refuses what JSON cannot mean plainly.
std::string convert_any(const bson_t& in, bson_t& out, const std::string& path) {
    // Returns an empty string on success, otherwise the refusal. `path` is the dotted prefix of
    // the enclosing keys: {"a":{"b":3000000000}} recurses with "a." and answers "key a.b does not
    // fit an int32", as the largest int32 is 2147483647. After a refusal `out` is partly filled,
    // and the caller discards it.
    bson_iter_t iter;
    bson_iter_init(&iter, &in);
    while (bson_iter_next(&iter)) {
        const char* key = bson_iter_key(&iter);
        const uint32_t key_length = bson_iter_key_len(&iter);
        const std::string where = path + key;
        switch (bson_iter_type(&iter)) {
        case BSON_TYPE_INT32:
        case BSON_TYPE_INT64: {
            const int64_t value = bson_iter_as_int64(&iter);
            if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
                return "key " + where + " does not fit an int32";
            // The range check above makes this cast lossless. Both integer widths take this path,
            // so the receiver sees one type whatever width the JSON parser chose.
            bson_append_int32(&out, key, static_cast<int>(key_length), static_cast<int32_t>(value));
            break;
        }
        case BSON_TYPE_DOUBLE:
        case BSON_TYPE_BOOL:
        case BSON_TYPE_UTF8:
        case BSON_TYPE_NULL: bson_append_iter(&out, key, static_cast<int>(key_length), &iter); break;
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY: {
            uint32_t length = 0;
            const uint8_t* data = nullptr;
            bson_iter_document(&iter, &length, &data);
            // An array's bytes come from its own accessor; bson_iter_document() does not yield
            // them.
            if (BSON_ITER_HOLDS_ARRAY(&iter)) bson_iter_array(&iter, &length, &data);
            bson_t inner, child;
            // `inner` is a view of the bytes in `in` and owns nothing, so it needs no destroy.
            if (!bson_init_static(&inner, data, length)) return "key " + where + " is malformed";
            const bool array = BSON_ITER_HOLDS_ARRAY(&iter);
            if (array)
                bson_append_array_begin(&out, key, static_cast<int>(key_length), &child);
            else
                bson_append_document_begin(&out, key, static_cast<int>(key_length), &child);
            // The child is closed below before the error is returned, because libbson leaves the
            // parent unusable while a child is open.
            std::string error = convert_any(inner, child, where + ".");
            if (array)
                bson_append_array_end(&out, &child);
            else
                bson_append_document_end(&out, &child);
            if (!error.empty()) return error;
            break;
        }
        // Extended JSON can produce further types, a date or an object id for instance; they are
        // refused here.
        default: return "key " + where + " has a type a command cannot carry";
        }
    }
    return "";
}

} // namespace

vantel::result<vantel::bson> convert_command(const std::string& bus_topic, const std::string& payload) {
    using converted = vantel::result<vantel::bson>;
    // A payload of exactly 65536 bytes passes, one of 65537 is refused.
    if (payload.size() > max_command_bytes) {
        return converted("the payload of " + std::to_string(payload.size()) + " bytes is over the limit of "
                             + std::to_string(max_command_bytes),
                         0);
    }
    const size_t first = payload.find_first_not_of(" \t\r\n");
    // The first character is checked because libbson would also parse a top-level array. An empty
    // or blank payload gives npos and is refused before it is indexed.
    if (first == std::string::npos || payload[first] != '{' || payload.find('\0') != std::string::npos)
        return converted("a command must be a JSON object", 0);
    bson_error_t error;
    bson_t* parsed = bson_new_from_json(reinterpret_cast<const uint8_t*>(payload.data()),
                                        static_cast<ssize_t>(payload.size()), &error);
    if (parsed == nullptr) return converted(std::string("the payload is not JSON: ") + error.message, 0);
    bson_t* out = bson_new();
    // A null rule means the contract does not know the topic, and convert_any() takes over.
    const contract::command_rule* rule = contract::find_command(bus_topic.c_str());
    const std::string refusal =
        rule ? contract::convert_json_document(*rule, *parsed, *out).value_or("") : convert_any(*parsed, *out, "");
    // The parsed document is finished with on either outcome. `out` is freed here on refusal and
    // otherwise passed on to the result.
    bson_destroy(parsed);
    if (!refusal.empty()) {
        bson_destroy(out);
        return converted(refusal, 0);
    }
    return vantel::bson(out, true);
}

vantel::result<std::string> allowed_bus_topic(const std::string& mqtt_topic, const std::string& cmd_prefix,
                                              const std::vector<std::string>& allowed) {
    using named = vantel::result<std::string>;
    // With the prefix "vantel/r1/cmd/", the topic "vantel/r1/cmd/arm/goal" yields "arm/goal". A
    // topic shorter than the prefix compares unequal, so the substr() below stays in range.
    if (mqtt_topic.compare(0, cmd_prefix.size(), cmd_prefix) != 0) return named("not a command topic", 0);
    const std::string bus_topic = mqtt_topic.substr(cmd_prefix.size());
    if (std::find(allowed.begin(), allowed.end(), bus_topic) == allowed.end())
        return named("commands on bus topic '" + bus_topic + "' are not allowed", 0);
    return bus_topic;
}

} // namespace vantel_mqtt
