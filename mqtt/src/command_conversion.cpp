/*
 * Checks MQTT commands and rebuilds them as BSON documents for the bus. allowed_bus_topic strips
 * the command prefix and looks the rest up in an allow list. convert_command parses the payload
 * and takes one of two paths: convert_torbank for a topic in the static rule table, convert_any
 * for other topics. Both fill a fresh document and return a string in which empty means success,
 * so an error text must not be empty.
 */
#include "command_conversion.hpp"

#include <torbank/state_keys.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vantel_mqtt {

namespace {

namespace keys = torbank_keys;

enum class kind { integer, boolean, real };

// Both bounds are inclusive. A boolean rule leaves them at 0, as append_checked returns before the
// range test.
struct rule {
    const char* key;
    kind type;
    double min = 0;
    double max = 0;
    bool required = false;
};

struct topic_rules {
    const char* topic;
    std::vector<rule> rules;
};

constexpr double int16_min = -32768, int16_max = 32767;
// This also explains goal_position_limit below: 8589934 times 250 is 2147483500 and fits, while
// one tick more gives 2147483750 and does not.
constexpr double int32_max = std::numeric_limits<int32_t>::max();
// The goal position register holds ticks times 250 in a signed 32-bit value.
constexpr double goal_position_limit = 8589934;

rule integer(const char* key, double min, double max, bool required = false) {
    return {key, kind::integer, min, max, required};
}
rule boolean(const char* key) { return {key, kind::boolean}; }

// What torbank accepts. Ports the robot lacks are refused too: torbank would only log them.
const std::vector<topic_rules>& torbank_rules() {
    // Built on the first call and constant afterwards, so rules_for can return pointers into it.
    // The order of the rules becomes the key order of the converted document. A motor command with
    // just a port passes, while a PID command needs all its gains.
    static const std::vector<topic_rules> table = {
        {keys::topic::SetMotorState,
         {integer(keys::command::Port, 0, 3, true), integer(keys::command::Mode, 0, 3),
          integer(keys::command::Direction, 0, 3), boolean(keys::command::ResetPosition),
          integer(keys::command::PositionGoal, -goal_position_limit, goal_position_limit),
          integer(keys::command::VelocityGoal, int16_min, int16_max), integer(keys::command::Power, 0, int32_max),
          boolean(keys::command::Stop)}},
        {keys::topic::SetServoState,
         {integer(keys::command::Port, 0, 3, true), integer(keys::command::Position, 0, int32_max),
          boolean(keys::command::Enabled)}},
        {keys::topic::SetDigitalState,
         {integer(keys::command::Port, 0, 15, true), boolean(keys::command::Value), boolean(keys::command::Output)}},
        {keys::topic::SetPidState,
         {integer(keys::command::Port, 0, 3, true), integer(keys::gain::P, int16_min, int16_max, true),
          integer(keys::gain::I, int16_min, int16_max, true), integer(keys::gain::D, int16_min, int16_max, true),
          integer(keys::gain::Pd, int16_min, int16_max, true), integer(keys::gain::Id, int16_min, int16_max, true),
          integer(keys::gain::Dd, int16_min, int16_max, true)}},
        {keys::topic::SetTorbankState,
         {integer(keys::settings::UpdateDelay, 0, 1000000), {keys::settings::LowVoltageThreshold, kind::real, 0, 20}}},
    };
    return table;
}

const topic_rules* rules_for(const std::string& topic) {
    for (const topic_rules& t : torbank_rules())
        if (topic == t.topic) return &t;
    return nullptr;
}

std::string format_number(double value) {
    char text[32];
    // Plain %g would print 2147483647 as 2.14748e+09; fifteen digits show it in full.
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// The numeric value at `iter`, false when it holds no number.
bool number_at(const bson_iter_t& iter, double& value) {
    switch (bson_iter_type(&iter)) {
    case BSON_TYPE_INT32: value = bson_iter_int32(&iter); return true;
    // Values beyond 2^53 may be rounded here, but the widest range in the table ends at
    // 2147483647, so they are refused either way.
    case BSON_TYPE_INT64: value = static_cast<double>(bson_iter_int64(&iter)); return true;
    // For a real rule NaN has to stop here: both comparisons of the later range test are false for
    // it.
    case BSON_TYPE_DOUBLE: value = bson_iter_double(&iter); return std::isfinite(value);
    default: return false;
    }
}

// Appends the value at `iter` under the rule's key, or returns why it cannot be.
std::string append_checked(bson_t& out, const rule& r, const bson_iter_t& iter) {
    const std::string key = r.key;
    if (r.type == kind::boolean) {
        if (!BSON_ITER_HOLDS_BOOL(&iter)) return "key " + key + " has the wrong type (a boolean is needed)";
        bson_append_bool(&out, r.key, -1, bson_iter_bool(&iter));
        return "";
    }
    double value = 0;
    if (!number_at(iter, value)) return "key " + key + " has the wrong type (a number is needed)";
    // The value decides, not its BSON type: 3.0 is accepted as 3, and 3.5 is refused.
    if (r.type == kind::integer && value != std::floor(value))
        return "key " + key + " has the wrong type (an integer is needed)";
    if (value < r.min || value > r.max)
        return "key " + key + " is out of range (" + format_number(r.min) + " to " + format_number(r.max) + ")";
    // The cast cannot overflow, because the table's integer rules all have bounds within int32. A
    // new integer rule has to keep to that.
    if (r.type == kind::integer)
        bson_append_int32(&out, r.key, -1, static_cast<int32_t>(value));
    else
        bson_append_double(&out, r.key, -1, value);
    return "";
}

// The first pass refuses unknown keys, as a misspelt optional key would otherwise be dropped
// silently. The second walks the rules and so notices required keys that are absent. After an
// error `out` may be partly filled and must be discarded.
std::string convert_torbank(const topic_rules& rules, const bson_t& in, bson_t& out) {
    bson_iter_t iter;
    bson_iter_init(&iter, &in);
    while (bson_iter_next(&iter)) {
        const char* key = bson_iter_key(&iter);
        const bool known = std::any_of(rules.rules.begin(), rules.rules.end(),
                                       [&](const rule& r) { return std::string(key) == r.key; });
        if (!known) return "key " + std::string(key) + " is not a key of " + rules.topic;
    }
    for (const rule& r : rules.rules) {
        // Searches from the start for each rule, so key order in the command does not matter; of a
        // repeated key the first one counts.
        if (!bson_iter_init_find(&iter, &in, r.key)) {
            if (r.required) return "required key " + std::string(r.key) + " not found in the command";
            continue;
        }
        std::string error = append_checked(out, r, iter);
        if (!error.empty()) return error;
    }
    return "";
}

// A copy of `in` in which every integer is an int32; refuses what JSON cannot mean plainly.
std::string convert_any(const bson_t& in, bson_t& out, const std::string& path) {
    bson_iter_t iter;
    bson_iter_init(&iter, &in);
    while (bson_iter_next(&iter)) {
        const char* key = bson_iter_key(&iter);
        const uint32_t key_length = bson_iter_key_len(&iter);
        // The path grows by a key and a dot per level, so an error in the second element of list
        // "a" names a.1.
        const std::string where = path + key;
        switch (bson_iter_type(&iter)) {
        case BSON_TYPE_INT32:
        case BSON_TYPE_INT64: {
            const int64_t value = bson_iter_as_int64(&iter);
            // JSON 2147483648 is parsed as an int64 and refused here, while a 5 held as an int64
            // is narrowed.
            if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
                return "key " + where + " does not fit an int32";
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
            if (BSON_ITER_HOLDS_ARRAY(&iter)) bson_iter_array(&iter, &length, &data);
            bson_t inner, child;
            // `inner` is a view on the parent's bytes with nothing to free. `child` writes into
            // `out`, which must not be appended to before the matching end call.
            if (!bson_init_static(&inner, data, length)) return "key " + where + " is malformed";
            const bool array = BSON_ITER_HOLDS_ARRAY(&iter);
            if (array)
                bson_append_array_begin(&out, key, static_cast<int>(key_length), &child);
            else
                bson_append_document_begin(&out, key, static_cast<int>(key_length), &child);
            std::string error = convert_any(inner, child, where + ".");
            if (array)
                bson_append_array_end(&out, &child);
            else
                bson_append_document_end(&out, &child);
            // Returned only after `child` is closed, so `out` is whole again when convert_command
            // destroys it.
            if (!error.empty()) return error;
            break;
        }
        // libbson's parser understands extended JSON, so {"$oid": ...} arrives as an ObjectId and
        // ends up here.
        default: return "key " + where + " has a type a command cannot carry";
        }
    }
    return "";
}

} // namespace

conversion convert_command(const std::string& bus_topic, const std::string& payload) {
    conversion c;
    if (payload.size() > max_command_bytes) {
        c.error = "the payload of " + std::to_string(payload.size()) + " bytes is over the limit of "
            + std::to_string(max_command_bytes);
        return c;
    }
    const size_t first = payload.find_first_not_of(" \t\r\n");
    // Turns away `[1]`, `5` and an empty payload before the parser sees them. The npos test must
    // stay first, as payload[first] may only be read when something was found.
    if (first == std::string::npos || payload[first] != '{' || payload.find('\0') != std::string::npos) {
        c.error = "a command must be a JSON object";
        return c;
    }
    bson_error_t error;
    bson_t* parsed = bson_new_from_json(reinterpret_cast<const uint8_t*>(payload.data()),
                                        static_cast<ssize_t>(payload.size()), &error);
    if (parsed == nullptr) {
        c.error = std::string("the payload is not JSON: ") + error.message;
        return c;
    }
    bson_t* out = bson_new();
    const topic_rules* rules = rules_for(bus_topic);
    c.error = rules ? convert_torbank(*rules, *parsed, *out) : convert_any(*parsed, *out, "");
    bson_destroy(parsed);
    // `out` goes into the result on success and is destroyed on refusal, along with whatever was
    // half written.
    if (c.ok())
        c.document = vantel::bson(out, true);
    else
        bson_destroy(out);
    return c;
}

std::string allowed_bus_topic(const std::string& mqtt_topic, const std::string& cmd_prefix,
                              const std::vector<std::string>& allowed, std::string& error) {
    if (mqtt_topic.compare(0, cmd_prefix.size(), cmd_prefix) != 0) {
        error = "not a command topic";
        return "";
    }
    const std::string bus_topic = mqtt_topic.substr(cmd_prefix.size());
    // The whole remainder has to equal an entry: with "a" on the list, "a/b" is still refused. On
    // success `error` keeps what the caller put in it.
    if (std::find(allowed.begin(), allowed.end(), bus_topic) == allowed.end()) {
        error = "commands on bus topic '" + bus_topic + "' are not allowed";
        return "";
    }
    return bus_topic;
}

} // namespace vantel_mqtt
