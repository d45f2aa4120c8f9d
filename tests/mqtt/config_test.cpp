// The settings file: defaults, and wrong values named with their key.

#include <config.hpp>

#include <support/process.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

vantel::result<vantel_mqtt::config> load(const pellar_test::temp_dir& dir, const std::string& text) {
    std::ofstream(dir.file("c.yaml")) << text;
    return vantel_mqtt::load_config(dir.file("c.yaml"));
}

TEST(config, the_example_file_loads_with_the_documented_values) {
    const vantel_mqtt::config c = vantel_mqtt::load_config(pellar_test::source_path("mqtt/vantel-mqtt.yaml")).unwrap();
    EXPECT_EQ(c.robot, "robot-1");
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 1883);
    ASSERT_EQ(c.topics.size(), 3u);
    EXPECT_EQ(c.topics[0].max_rate_hz, 10);
    // torbank's settings come every cycle; the example keeps a fleet's broker from carrying them all.
    EXPECT_EQ(c.topics[1].bus_topic, "torbank/torbank_state");
    EXPECT_EQ(c.topics[1].max_rate_hz, 1);
    EXPECT_EQ(c.topics[2].max_rate_hz, 0) << "every refusal is forwarded";
    EXPECT_EQ(c.commands.size(), 3u);
    EXPECT_EQ(c.command_lease_ms, 1000);
}

TEST(config, robot_states_default_to_ten_per_second_and_commands_to_none) {
    pellar_test::temp_dir dir;
    const vantel_mqtt::config c =
        load(dir, "robot: r\ntopics: [robot/robot_states, {bus: robot/robot_states2}]\n").unwrap();
    EXPECT_EQ(c.topics[0].max_rate_hz, 10);
    EXPECT_EQ(c.topics[1].max_rate_hz, 0);
    EXPECT_TRUE(c.commands.empty());
    EXPECT_EQ(c.mqtt_topic("status"), "vantel/r/status");
}

TEST(config, wrong_values_are_named) {
    pellar_test::temp_dir dir;
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"prefix: p\n", "robot: must not be empty"},
        {"robot: a/b\n", "robot: must not contain '/'"},
        {"robot: r\nprefix: fleet/#\n", "prefix: must not contain '+', '#'"},
        {"robot: r\nbroker: {port: 70000}\n", "broker.port: must be 1 to 65535"},
        {"robot: r\nbroker: {port: x}\n", "broker.port: has the wrong type"},
        {"robot: r\nbroker: {password_file: /p}\n", "needs broker.username"},
        {"robot: r\nbroker: {tls: {cert_file: c}}\n", "broker.tls: needs ca_file"},
        {"robot: r\ntopics: [{bus: t, max_rate: -1}]\n", "topics[0].max_rate: must be 0"},
        {"robot: r\ntopics: [a, a]\n", "topics[1]: 'a' is listed twice"},
        {"robot: r\ncommands: [cmd/x]\n", "would clash"},
        {"robot: r\nbrokr: {}\n", "unknown key 'brokr'"},
        {"robot: r\ncommand_lease: 9\n", "command_lease: must be 10 to 10000 milliseconds"},
        {"robot: r\ncommand_lease: 10001\n", "command_lease: must be 10 to 10000 milliseconds"},
        {"robot: [\n", "c.yaml"},
    };
    for (const auto& c : cases) {
        const vantel::result<vantel_mqtt::config> loaded = load(dir, c.text);
        EXPECT_TRUE(loaded.failure()) << c.text << " loaded";
        EXPECT_NE(loaded.message().find(c.error), std::string::npos) << c.text << " gave " << loaded.message();
    }
}

TEST(config, files_that_cannot_be_read_are_named) {
    pellar_test::temp_dir dir;
    EXPECT_EQ(vantel_mqtt::load_config(dir.file("none.yaml")).message(), dir.file("none.yaml") + ": cannot be read");
    EXPECT_EQ(vantel_mqtt::read_password(dir.file("none")).message(),
              dir.file("none") + ": the password file cannot be read");
    std::ofstream(dir.file("password")) << "secret\r\nsecond line\n";
    EXPECT_EQ(vantel_mqtt::read_password(dir.file("password")).or_else(""), "secret");
}

} // namespace
