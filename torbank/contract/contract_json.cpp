// Writes the command contract and the JSON Schemas of the command and state topics as one
// JSON document on standard output, for the bridge: it checks commands and describes its
// channels from this file, so it cannot drift from what torbank takes and writes.

#include <torbank/command_contract.hpp>
#include <torbank/state_keys.hpp>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace contract = torbank_contract;
namespace state = torbank_keys::state;
namespace gain = torbank_keys::gain;

using field = std::pair<const char*, std::string>;

// Nothing is escaped, so text passed here must also be free of backslashes and control characters,
// or the output stops being valid JSON.
std::string quoted(const std::string& text) { return "\"" + text + "\""; } // the table holds no quotes

// Seventeen significant digits bring any double back exactly when read, and whole values stay
// whole: 1000000 prints as "1000000", 0.1 as "0.10000000000000001". The longest finite result is
// 24 characters, so the buffer is large enough. The value must be finite, since JSON has no
// spelling for infinity or not-a-number.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Only the key is quoted here; each value must already be JSON text, so a caller quotes its own
// strings and passes numbers, true, false and nested objects bare. Fields keep their order,
// duplicates are not merged, and an empty list gives "{}".
std::string members(const std::vector<field>& fields) {
    std::string out;
    // An empty result marks the first field, which takes no comma; this holds because every field
    // adds at least its quotes and colon.
    for (const auto& [key, value] : fields) out += (out.empty() ? "" : ",") + quoted(key) + ":" + value;
    return "{" + out + "}";
}

// Unlike members, this quotes what it is given, so it suits plain names and not finished JSON.
std::string names(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + quoted(item);
    return "[" + out + "]";
}

// A closed object: every property present, no other.
std::string object(const std::vector<field>& properties) {
    // Built from the same list as the properties, so a key added to a state document becomes
    // required without a second edit.
    std::vector<std::string> required;
    for (const field& property : properties) required.push_back(property.first);
    return members({{"type", quoted("object")},
                    {"properties", members(properties)},
                    {"required", names(required)},
                    {"additionalProperties", "false"}});
}

// An array of exactly count elements, each matching the schema in items: equal lower and upper
// limits fix the length.
std::string list(const std::string& items, int count) {
    return members({{"type", quoted("array")},
                    {"items", items},
                    {"minItems", std::to_string(count)},
                    {"maxItems", std::to_string(count)}});
}

// Finished schema fragments, inserted as they are wherever a field has that type.
const std::string Int32 = members({{"type", quoted("integer")}, {"minimum", "-2147483648"}, {"maximum", "2147483647"}});
const std::string Bool = members({{"type", quoted("boolean")}});
const std::string Number = members({{"type", quoted("number")}});
// No bounds, unlike Int32, so the counters described with it may grow past 32 bits.
const std::string Integer = members({{"type", quoted("integer")}});

// The nesting and the array lengths must match the published state document: the objects are
// closed, so an added, dropped or renamed key there has to be followed here.
std::string robot_state_schema() {
    const std::string sensor =
        object({{state::X, Int32}, {state::Y, Int32}, {state::Z, Int32}, {state::Calibrated, Bool}});
    const std::string motor = object({{state::Mode, Int32},
                                      {state::Direction, Int32},
                                      {state::Position, Int32},
                                      {state::Velocity, Int32},
                                      {state::GoalPosition, Int32},
                                      {state::GoalVelocity, Int32},
                                      {state::Power, Int32},
                                      {state::Done, Bool},
                                      {state::PidActive, Bool},
                                      {state::Stop, Bool},
                                      {state::Leased, Bool},
                                      {state::LeaseLeftMs, Int32}});
    const std::string gains = object({{gain::P, Int32},
                                      {gain::I, Int32},
                                      {gain::D, Int32},
                                      {gain::Pd, Int32},
                                      {gain::Id, Int32},
                                      {gain::Dd, Int32}});
    // Per-port data takes two shapes: motors and PID gains are arrays of four objects, while
    // servos are one object holding four-element arrays.
    return object({
        {state::AnalogStates, object({{state::Value, list(Int32, 6)}})},
        {state::BatteryState, object({{state::Capacity, Number}, {state::RawAdc, Int32}})},
        {state::DigitalStates, object({{state::Value, list(Bool, 16)}, {state::Output, list(Bool, 16)}})},
        {state::ImuState,
         object({{state::AccelState, sensor},
                 {state::GyroState, sensor},
                 {state::MagnetoState, sensor},
                 {state::Calibrated, Bool}})},
        {state::MotorStates, object({{state::MotorState, list(motor, 4)}})},
        {state::ServoStates,
         object({{state::Position, list(Int32, 4)},
                 {state::Enabled, list(Bool, 4)},
                 {state::Leased, list(Bool, 4)},
                 {state::LeaseLeftMs, list(Int32, 4)}})},
        {state::PidStates, object({{state::PidState, list(gains, 4)}})},
        {state::Seq, Integer},
        {state::UpdateCount, Integer},
        {state::FirmwareVersion, Int32},
    });
}

// The table's bounds are inclusive, as are minimum and maximum in JSON Schema, so they carry over
// unchanged: an int32 key from 0 to 1000000 gives
// {"type":"integer","minimum":0,"maximum":1000000}. A boolean returns first, leaving its bounds
// unread.
std::string value_schema(const contract::key_rule& key) {
    if (key.type == contract::value_type::boolean) return Bool;
    const char* type = key.type == contract::value_type::int32 ? "integer" : "number";
    return members({{"type", quoted(type)}, {"minimum", number(key.low)}, {"maximum", number(key.high)}});
}

std::string command_schema(const contract::command_rule& rule) {
    // No properties and no ban on additional ones, so any object passes, as the contract reads no
    // key of such a topic.
    if (rule.any_document) return members({{"type", quoted("object")}, {"description", quoted(rule.description)}});
    std::vector<field> properties;
    std::vector<std::string> required;
    for (const contract::key_rule& key : rule) {
        properties.emplace_back(key.key, value_schema(key));
        // Optional keys are still listed as properties; otherwise the closed object below would
        // reject them.
        if (key.required) required.push_back(key.key);
    }
    return members({{"type", quoted("object")},
                    {"description", quoted(rule.description)},
                    {"properties", members(properties)},
                    {"required", names(required)},
                    {"additionalProperties", "false"}});
}

// Names as the contract's readers see them: real becomes "double", the BSON type it requires on
// the bus. The final return only serves a value outside the enumeration.
const char* type_name(contract::value_type type) {
    switch (type) {
    case contract::value_type::int32: return "int32";
    case contract::value_type::boolean: return "boolean";
    case contract::value_type::real: return "double";
    }
    return "";
}

// The rule as plain data, next to its schema. Keys stay in table order, the order in which
// check_document tests them, so a reader that follows it meets the same first refusal.
std::string command_entry(const contract::command_rule& rule) {
    std::vector<std::string> keys;
    for (const contract::key_rule& key : rule)
        keys.push_back(members({{"key", quoted(key.key)},
                                {"type", quoted(type_name(key.type))},
                                {"min", number(key.low)},
                                {"max", number(key.high)},
                                {"required", key.required ? "true" : "false"}}));
    // The entries are finished objects, so they are joined here; names would wrap each one in
    // quotes.
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "" : ",") + key;
    return members({{"topic", quoted(rule.topic)},
                    {"any_document", rule.any_document ? "true" : "false"},
                    {"keys", "[" + list + "]"}});
}

std::string schema_entry(const std::string& name, const std::string& schema) {
    return members({{"name", quoted(name)}, {"schema", schema}});
}

} // namespace

int main() {
    std::string commands;
    // Keyed by topic. A field holds only a pointer to its key, so the topic strings must outlive
    // this vector.
    std::vector<field> schemas = {
        {torbank_keys::topic::RobotStates, schema_entry("pellar.RobotState", robot_state_schema())},
        {torbank_keys::topic::TorbankState,
         schema_entry("pellar.TorbankState",
                      object({{torbank_keys::settings::LowVoltageThreshold, Number},
                              {torbank_keys::settings::UpdateDelay, Int32}}))},
        {torbank_keys::topic::Estop,
         schema_entry("pellar.Estop",
                      object({{torbank_keys::estop::Engaged, Bool}, {torbank_keys::estop::Since, Number}}))},
    };
    // One pass over the table fills both outputs, so each command topic has an entry and a schema.
    for (const contract::command_rule& rule : contract::commands()) {
        commands += (commands.empty() ? "" : ",") + command_entry(rule);
        schemas.emplace_back(rule.topic, schema_entry(rule.topic, command_schema(rule)));
    }
    // The templates go out unfilled, with "{key}" and "{topic}" still in them for the reader to
    // replace.
    const std::string messages = members({{"missing", quoted(contract::message::Missing)},
                                          {"wrong_type", quoted(contract::message::WrongType)},
                                          {"out_of_range", quoted(contract::message::OutOfRange)},
                                          {"unknown_key", quoted(contract::message::UnknownKey)}});
    // The document is passed as an argument and not as the format, so a percent sign in a
    // description prints as itself.
    std::printf(
        "%s\n",
        members({{"messages", messages}, {"commands", "[" + commands + "]"}, {"schemas", members(schemas)}}).c_str());
    return 0;
}
