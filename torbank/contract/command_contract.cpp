#include <torbank/command_contract.hpp>
#include <torbank/state_keys.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace torbank_contract {

namespace {

namespace keys = torbank_keys;

constexpr double Int16Low = std::numeric_limits<int16_t>::min();
constexpr double Int16High = std::numeric_limits<int16_t>::max();
constexpr double Int32Low = std::numeric_limits<int32_t>::min();
constexpr double Int32High = std::numeric_limits<int32_t>::max();
// The goal position register holds the position in ticks times 250 as a signed 32-bit value.
constexpr double GoalPositionLimit = std::numeric_limits<int32_t>::max() / 250;
// Ports the robot has: a command for another one is a mistake its sender should hear of.
constexpr double LastMotorPort = 3;
constexpr double LastDigitalPort = 15;
// A lease shorter than a cycle or two could not be renewed in time; a longer one than 10 s
// would leave a vanished commander's motor running for longer than anyone waits.
constexpr double ShortestLease = 10;
constexpr double LongestLease = 10000;

constexpr key_rule required_int32(const char* key, double low, double high) {
    return {key, value_type::int32, low, high, true};
}
constexpr key_rule int32(const char* key, double low, double high) {
    return {key, value_type::int32, low, high, false};
}
constexpr key_rule boolean(const char* key) { return {key, value_type::boolean, 0, 0, false}; }
constexpr key_rule required_gain(const char* key) { return required_int32(key, Int16Low, Int16High); }

// Mode and direction are 2-bit fields of a register shared with the other motors; power 100
// is the full PWM duty and servo position 2047 the far end, more saturates there.
constexpr key_rule MotorKeys[] = {
    required_int32(keys::command::Port, 0, LastMotorPort),
    int32(keys::command::Mode, 0, 3),
    int32(keys::command::Direction, 0, 3),
    boolean(keys::command::ResetPosition),
    int32(keys::command::PositionGoal, -GoalPositionLimit, GoalPositionLimit),
    int32(keys::command::VelocityGoal, Int16Low, Int16High),
    int32(keys::command::Power, 0, Int32High),
    boolean(keys::command::Stop),
    int32(keys::command::LeaseMs, ShortestLease, LongestLease),
};
constexpr key_rule ServoKeys[] = {
    required_int32(keys::command::Port, 0, LastMotorPort),
    int32(keys::command::Position, 0, Int32High),
    boolean(keys::command::Enabled),
    int32(keys::command::LeaseMs, ShortestLease, LongestLease),
};
constexpr key_rule DigitalKeys[] = {
    required_int32(keys::command::Port, 0, LastDigitalPort),
    boolean(keys::command::Value),
    boolean(keys::command::Output),
};
constexpr key_rule PidKeys[] = {
    required_int32(keys::command::Port, 0, LastMotorPort),
    required_gain(keys::gain::P),
    required_gain(keys::gain::I),
    required_gain(keys::gain::D),
    required_gain(keys::gain::Pd),
    required_gain(keys::gain::Id),
    required_gain(keys::gain::Dd),
};
// Up to a second per cycle: a longer pause would hold back every command, a stop included.
constexpr key_rule SettingsKeys[] = {
    {keys::settings::LowVoltageThreshold, value_type::real, 0, 20, false},
    int32(keys::settings::UpdateDelay, 0, 1000000),
};

template <size_t N>
constexpr command_rule keyed(const char* topic, const key_rule (&rules)[N], const char* description) {
    return {topic, rules, N, false, description};
}
constexpr command_rule any_document(const char* topic, const char* description) {
    return {topic, nullptr, 0, true, description};
}

constexpr command_rule Commands[] = {
    keyed(keys::topic::SetMotorState, MotorKeys, "a motor's mode, direction, goals, power and stop"),
    keyed(keys::topic::SetServoState, ServoKeys, "a servo's position and enable"),
    keyed(keys::topic::SetDigitalState, DigitalKeys, "a digital port's direction and value"),
    keyed(keys::topic::SetPidState, PidKeys, "a motor's six PID gains"),
    keyed(keys::topic::SetTorbankState, SettingsKeys, "torbank's cycle delay and low-voltage threshold"),
    any_document(keys::topic::Stop, "every motor off and every servo disabled, in one frame"),
    any_document(keys::topic::EstopReset, "releases the latched emergency stop; restarts nothing"),
};

std::optional<std::string> refuse(const char* text, const key_rule& rule) { return refusal(text, rule.key); }

bool is_number(bson_type_t type) {
    return type == BSON_TYPE_INT32 || type == BSON_TYPE_INT64 || type == BSON_TYPE_DOUBLE;
}

// Negated so that NaN, which compares false with everything, is out of range too.
bool within(double value, const key_rule& rule) { return value >= rule.low && value <= rule.high; }

std::optional<std::string> check_exact(const key_rule& rule, const bson_iter_t& iter) {
    const bson_type_t type = bson_iter_type(&iter);
    switch (rule.type) {
    case value_type::boolean: return type == BSON_TYPE_BOOL ? std::nullopt : refuse(message::WrongType, rule);
    case value_type::int32:
        if (type != BSON_TYPE_INT32) return refuse(message::WrongType, rule);
        return within(bson_iter_int32(&iter), rule) ? std::nullopt : refuse(message::OutOfRange, rule);
    case value_type::real:
        if (type != BSON_TYPE_DOUBLE) return refuse(message::WrongType, rule);
        return within(bson_iter_double(&iter), rule) ? std::nullopt : refuse(message::OutOfRange, rule);
    }
    return refuse(message::WrongType, rule);
}

// Checks a JSON number by its value and appends it with the rule's type.
std::optional<std::string> convert_value(const key_rule& rule, const bson_iter_t& iter, bson_t& out) {
    const bson_type_t type = bson_iter_type(&iter);
    if (rule.type == value_type::boolean) {
        if (type != BSON_TYPE_BOOL) return refuse(message::WrongType, rule);
        bson_append_bool(&out, rule.key, -1, bson_iter_bool(&iter));
        return std::nullopt;
    }
    if (!is_number(type)) return refuse(message::WrongType, rule);
    const double value =
        type == BSON_TYPE_INT64 ? static_cast<double>(bson_iter_int64(&iter)) : bson_iter_as_double(&iter);
    if (rule.type == value_type::int32) {
        // A fraction or a number no int32 holds is no int32: the wrong type, as on the bus.
        if (!(value >= Int32Low && value <= Int32High) || value != std::floor(value))
            return refuse(message::WrongType, rule);
        if (!within(value, rule)) return refuse(message::OutOfRange, rule);
        bson_append_int32(&out, rule.key, -1, static_cast<int32_t>(value));
        return std::nullopt;
    }
    if (!within(value, rule)) return refuse(message::OutOfRange, rule);
    bson_append_double(&out, rule.key, -1, value);
    return std::nullopt;
}

std::optional<std::string> unknown_key(const command_rule& rule, const bson_t& document) {
    bson_iter_t iter;
    if (!bson_iter_init(&iter, &document)) return std::nullopt;
    while (bson_iter_next(&iter)) {
        const std::string key = bson_iter_key(&iter);
        if (std::none_of(rule.begin(), rule.end(), [&](const key_rule& r) { return key == r.key; }))
            return refusal(message::UnknownKey, key, rule.topic);
    }
    return std::nullopt;
}

// Walks the rule's keys in order; `each` checks a present key.
template <typename Each>
std::optional<std::string> check_keys(const command_rule& rule, const bson_t& document, Each each) {
    if (rule.any_document) return std::nullopt;
    for (const key_rule& key : rule) {
        bson_iter_t iter;
        if (!bson_iter_init_find(&iter, &document, key.key)) {
            if (key.required) return refuse(message::Missing, key);
            continue;
        }
        if (std::optional<std::string> refused = each(key, iter)) return refused;
    }
    return unknown_key(rule, document);
}

} // namespace

const command_rule* begin_commands() { return std::begin(Commands); }
const command_rule* end_commands() { return std::end(Commands); }

const command_rule* find_command(const char* topic) {
    for (const command_rule& rule : commands())
        if (std::string(topic) == rule.topic) return &rule;
    return nullptr;
}

std::string refusal(const char* text, const std::string& key, const char* topic) {
    std::string filled = text;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{key}", key}, {"{topic}", topic}}) {
        const size_t at = filled.find(name);
        if (at != std::string::npos) filled.replace(at, name.size(), value);
    }
    return filled;
}

std::optional<std::string> check_document(const command_rule& rule, const bson_t& document) {
    return check_keys(rule, document, check_exact);
}

std::optional<std::string> convert_json_document(const command_rule& rule, const bson_t& in, bson_t& out) {
    return check_keys(rule, in,
                      [&out](const key_rule& key, const bson_iter_t& iter) { return convert_value(key, iter, out); });
}

} // namespace torbank_contract
