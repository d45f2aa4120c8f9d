#pragma once
// The command contract: every command topic torbank takes, with its keys, their types,
// ranges and whether they are required, and the texts a refusal carries. torbank checks what
// arrives on the bus with it, vantel-mqtt converts MQTT payloads with it, and the bridge reads
// the same table as JSON (made from this one at build time), so that a command is refused
// alike, with the same words, whichever way it came in.

#include <bson/bson.h>

#include <cstddef>
#include <optional>
#include <string>

namespace torbank_contract {

enum class value_type { int32, boolean, real };

struct key_rule {
    const char* key;
    value_type type;
    double low; // inclusive bounds of an int32 or real key
    double high;
    bool required;
};

struct command_rule {
    const char* topic;
    const key_rule* keys;
    size_t key_count;
    // A topic whose document means the same whatever it holds ("robot/stop"): no key is read.
    bool any_document;
    const char* description;

    const key_rule* begin() const { return keys; }
    const key_rule* end() const { return keys + key_count; }
};

// Every command topic, in a fixed order.
const command_rule* begin_commands();
const command_rule* end_commands();
struct command_list {
    const command_rule* begin() const { return begin_commands(); }
    const command_rule* end() const { return end_commands(); }
};
inline command_list commands() { return {}; }

// The rule of `topic`, or null when it is no command topic.
const command_rule* find_command(const char* topic);

// The refusal texts, as templates in which "{key}" and "{topic}" stand for the key and topic.
namespace message {
constexpr const char* Missing = "required key {key} not found in bson document";
constexpr const char* WrongType = "key {key} has the wrong type";
constexpr const char* OutOfRange = "key {key} is out of range";
constexpr const char* UnknownKey = "key {key} is not a key of {topic}";
} // namespace message

// A template filled in.
std::string refusal(const char* text, const std::string& key, const char* topic = "");

// Checks a command as it arrives on the bus: every key of the rule in table order (a missing
// required key, a BSON type other than the rule's, a value out of range), then any key the
// rule lacks. Types are exact: int32 keys are BSON int32, real keys BSON double. The refusal,
// or nothing when the document passes.
std::optional<std::string> check_document(const command_rule& rule, const bson_t& document);

// The bus command for a document read from JSON, where a number is a number whatever BSON
// type the reader gave it: an int32 key takes a whole number an int32 holds, a real key any
// number. Checked as check_document does, with the same texts; on success `out` holds the
// rule's keys with the rule's types (for an any-document topic, an empty document).
std::optional<std::string> convert_json_document(const command_rule& rule, const bson_t& in, bson_t& out);

} // namespace torbank_contract
