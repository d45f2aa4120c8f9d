// Commands from the broker: what reaches the bus, with which types, and what is refused.

#include <command_conversion.hpp>

#include <torbank/state_keys.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using vantel_mqtt::convert_command;
namespace topic = torbank_keys::topic;

// Canonical extended JSON spells out number types, so an int32 40 and a double 40.0 give different
// text and a wrong type shows up in a string comparison. libbson allocates the text, so it is
// copied before bson_free releases it.
std::string json(const vantel::bson& doc) {
    char* text = bson_as_canonical_extended_json(doc.raw(), nullptr);
    std::string out = text;
    bson_free(text);
    return out;
}

TEST(command_conversion, torbank_commands_get_torbank_types) {
    const struct {
        const char* topic;
        const char* payload;
        const char* document; // canonical extended JSON
    } cases[] = {
        {topic::SetMotorState, R"({"port": 1, "power": 40.0, "stop": false})",
         R"({ "port" : { "$numberInt" : "1" }, "power" : { "$numberInt" : "40" }, "stop" : false })"},
        {topic::SetMotorState, R"({"port": 0, "position_goal": -8589934})",
         R"({ "port" : { "$numberInt" : "0" }, "position_goal" : { "$numberInt" : "-8589934" } })"},
        {topic::SetTorbankState, R"({"low_voltage_threshold": 7})",
         R"({ "low_voltage_threshold" : { "$numberDouble" : "7.0" } })"},
        {"custom/topic", R"({"a": 1, "b": [2, {"c": 3.5}], "s": "x", "n": null})",
         R"({ "a" : { "$numberInt" : "1" }, "b" : [ { "$numberInt" : "2" }, { "c" : { "$numberDouble" : "3.5" } } ], "s" : "x", "n" : null })"},
    };
    for (const auto& c : cases) {
        const vantel::result<vantel::bson> out = convert_command(c.topic, c.payload);
        ASSERT_TRUE(out.success()) << c.payload << ": " << out.message();
        EXPECT_EQ(json(out.unwrap()), c.document) << c.payload;
    }
}

// The rules of torbank's topics are held against torbank and the bridge in the contract test;
// these are the refusals of the MQTT way in alone.
TEST(command_conversion, refuses_what_does_not_convert) {
    const struct {
        const char* topic;
        std::string payload;
        const char* error;
    } cases[] = {
        {topic::SetMotorState, R"({"port": 0, "power": 1e400})", "not JSON"},
        {topic::SetPidState, R"({"port": 0, "p": 1})", "required key i not found"},
        {topic::SetMotorState, R"({"port": {"$numberLong": "1"}, "stop": {"$date": 0}})",
         "key stop has the wrong type"},
        {"custom/topic", R"({"a": 2147483648})", "key a does not fit an int32"},
        {"custom/topic", R"({"a": {"b": {"$oid": "000000000000000000000000"}}})", "key a.b has a type"},
        {"custom/topic", "", "a command must be a JSON object"},
        {"custom/topic", std::string("{\"a\": 1}\0", 9), "a command must be a JSON object"},
    };
    for (const auto& c : cases) {
        const vantel::result<vantel::bson> out = convert_command(c.topic, c.payload);
        EXPECT_TRUE(out.failure()) << c.payload;
        EXPECT_NE(out.message().find(c.error), std::string::npos) << c.payload << " gave '" << out.message() << "'";
    }
}

TEST(command_conversion, only_listed_topics_are_commands) {
    const std::vector<std::string> allowed = {"robot/set_motor_state"};
    const std::string prefix = "fleet/r1/cmd/";
    EXPECT_EQ(vantel_mqtt::allowed_bus_topic(prefix + "robot/set_motor_state", prefix, allowed).or_else(""),
              "robot/set_motor_state");
    for (const std::string& t : {prefix + "robot/set_servo_state", prefix + "robot/+", prefix + "#",
                                 prefix + std::string("robot/set_motor_state\0x", 23), std::string("fleet/r2/cmd/x")}) {
        const vantel::result<std::string> named = vantel_mqtt::allowed_bus_topic(t, prefix, allowed);
        EXPECT_TRUE(named.failure()) << t;
        EXPECT_FALSE(named.message().empty()) << t;
    }
}

} // namespace
