// torbank end to end: the real vanteld, pellar-sim and torbank as child processes, and a bus
// node in the test process that subscribes to the daemon's topics and publishes commands.

#include "state_document_shape.hpp"

#include <coprocessor/register_accessors.hpp>
#include <support/bus_wait.hpp>
#include <support/process.hpp>
#include <support/robot.hpp>
#include <torbank/state_keys.hpp>

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace topic = torbank_keys::topic;

using pellar_test::child_process;
using pellar_test::milliseconds;
using pellar_test::spin_for;
using pellar_test::spin_until;

const uint16_t GatewayPort = pellar_test::gateway_port();
constexpr milliseconds Wait{5000};
// The daemon's first line: whatever ran before it stops first.
const std::string StartLine = "notice: Starting from the safe state: motors off, servos disabled\n";

// Malformed JSON records a failure with libbson's message and yields a default-constructed
// document, so the caller still runs on. The length -1 tells libbson that the text ends at its
// NUL; error is read only in the branch where parsing failed and filled it.
vantel::bson from_json(const std::string& json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
    if (doc == nullptr) ADD_FAILURE() << "bad test JSON " << json << ": " << error.message;
    return doc ? vantel::bson(doc, true) : vantel::bson();
}

// Resolves a dotted path; array elements are addressed by index, so
// "motor_states.motor_state.2.power" reaches the third motor. Returns false when there is no
// document or no such path. On success iter points into doc's own buffer, so doc must outlive its
// use.
bool find(const vantel::bson& doc, const char* path, bson_iter_t& iter) {
    bson_iter_t top;
    return doc.raw() && bson_iter_init(&top, doc.raw()) && bson_iter_find_descendant(&top, path, &iter);
}

// Converts whatever numeric type it finds, so it says nothing about whether a field is int32 or
// int64. The comparisons with document_keys_of check the types.
int64_t int_at(const vantel::bson& doc, const char* path) {
    bson_iter_t iter;
    if (!find(doc, path, iter)) ADD_FAILURE() << "no " << path;
    return bson_iter_as_int64(&iter);
}

// A missing key or another type records a failure and gives an empty string, so the comparison
// after it fails too instead of stopping the test.
std::string string_at(const vantel::bson& doc, const char* path) {
    bson_iter_t iter;
    if (!find(doc, path, iter) || !BSON_ITER_HOLDS_UTF8(&iter)) {
        ADD_FAILURE() << "no string " << path;
        return "";
    }
    return bson_iter_utf8(&iter, nullptr);
}

// Stricter than int_at: an integer under this path is a failure, because a voltage must arrive as
// a BSON double.
double double_at(const vantel::bson& doc, const char* path) {
    bson_iter_t iter;
    if (!find(doc, path, iter) || !BSON_ITER_HOLDS_DOUBLE(&iter)) ADD_FAILURE() << "no double " << path;
    return bson_iter_double(&iter);
}

// A double in JSON text that parses back to exactly the same value.
std::string exact(double value) {
    // The longest %.17g text is 24 characters (sign, 17 digits, point and an exponent such as
    // e+308), which leaves room to spare.
    char text[40];
    // Seventeen significant digits identify any 64-bit double. The value needs a fraction: 6.0
    // would print as 6, which JSON reads as an integer and the daemon refuses as a threshold of
    // the wrong type.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The word after `name` in a reply line such as "motor 2 mode 0 direction 0 pwm 200 ...".
std::string reply_field(const std::string& reply, const std::string& name) {
    // Compares whole words, so "position" does not stop at "goal_position" in a motor reply. In
    // "motor 2 mode 0 direction 0" the name "mode" gives "0".
    std::istringstream words(reply);
    for (std::string word; words >> word;)
        if (word == name && words >> word) return word;
    // Also reached when name is the last word, since reading the value after it fails and ends the
    // loop.
    ADD_FAILURE() << "no " << name << " in '" << reply << "'";
    return "";
}

// A bus node of the test process; every received document is kept, per topic.
class bus_client {
public:
    // Subscribes to all three daemon topics at once, so a daemon spawned after this constructor
    // has its first documents recorded. Failures here are non-fatal because gtest's ASSERT macros
    // cannot be used in a constructor.
    bus_client() : _node(vantel::node::create_node("torbank_test")) {
        EXPECT_TRUE(_node->start("127.0.0.1", GatewayPort).success());
        for (const char* name : {topic::RobotStates, topic::TorbankState, topic::CommandErrors}) keep(name, false);
    }
    // The subscriber callbacks write to _received through this. Left to member destruction,
    // _received would go first, being declared last, while the subscribers still existed; so they
    // are dropped here, before the node stops.
    ~bus_client() {
        _subscribers.clear();
        _publishers.clear();
        _node->stop();
    }
    // This and the next two return the live list, which can grow in any later publish or spin.
    // Growth may move the elements, so a test that keeps a document across a spin copies it.
    // front() and back() need a wait that proved the list non-empty.
    std::vector<vantel::bson>& states() { return _received[topic::RobotStates]; }
    std::vector<vantel::bson>& settings() { return _received[topic::TorbankState]; }
    std::vector<vantel::bson>& command_errors() { return _received[topic::CommandErrors]; }
    // The whole packet documents this node publishes on `topic` from now on (local
    // subscribers see them inside publish), for their origin id and stamp.
    std::vector<vantel::bson>& sent_packets(const std::string& topic) { return keep(topic, true); }

    // Publishes once the daemon's subscription to `topic` is known here.
    void publish(const std::string& topic, const std::string& json) {
        // A reference to the map slot, so the first publish on a topic advertises it and later
        // ones reuse that publisher.
        std::shared_ptr<vantel::publisher>& publisher = _publishers[topic];
        if (!publisher) publisher = _node->advertise(topic);
        // A failed ASSERT returns from publish only; the failure is recorded and the calling test
        // runs on.
        ASSERT_TRUE(spin_until([&] { return publisher->subscriber_count() > 0; })) << topic;
        ASSERT_TRUE(publisher->publish(from_json(json)).success());
    }
    // States received from now on.
    size_t mark() { return states().size(); }

private:
    // One subscription per topic and form: a second would record every document twice.
    std::vector<vantel::bson>& keep(const std::string& topic, bool packed) {
        // The suffix keeps whole packets apart from plain documents of the same topic.
        const std::string key = packed ? topic + " packed" : topic;
        // Makes repeated calls harmless: several refused cases share a topic, and the test asks
        // for the packets of each case.
        if (_received.count(key)) return _received[key];
        // The callback holds key by value because it runs long after this call has returned.
        _subscribers.push_back(_node->subscribe(
            topic, [this, key](const vantel::bson& doc, void*) { _received[key].push_back(doc); }, nullptr));
        // In packed form the recorded document has the packet's "meta" part with origin id and
        // stamp, which plain documents are not searched for.
        _subscribers.back()->set_send_packed(packed);
        // std::map does not move its values on insertion, so the returned reference stays good
        // when other topics are added later.
        return _received[key];
    }

    std::shared_ptr<vantel::node> _node;
    std::vector<std::shared_ptr<vantel::subscriber>> _subscribers;
    std::map<std::string, std::shared_ptr<vantel::publisher>> _publishers;
    // Keyed by the topic name, with " packed" added for whole packets.
    std::map<std::string, std::vector<vantel::bson>> _received;
};

// A file that does not exist gives an empty list, which is how "no alarm so far" reads.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class daemon_fixture : public ::testing::Test {
protected:
    // The robot's simulator only: each test starts the gateway and the daemon when it needs them.
    void SetUp() override {
        pellar_test::robot_options options;
        options.gateway = options.torbank = false;
        // The stand-in "aplay" logs the time it ran and its arguments.
        options.alarm_player = "#!/bin/sh\necho \"$(date +%s.%N) $*\" >> \"$(dirname \"$0\")/aplay.log\"\n";
        _robot = std::make_unique<pellar_test::robot>(options);
    }
    void start_gateway() { _robot->start_gateway(); }
    void start_daemon() { start_daemon_on(socket_path()); }
    void start_daemon_on(const std::string& device) {
        _spawned = std::chrono::system_clock::now();
        _robot->start_torbank_on(device);
    }
    // Gateway, test node, then the daemon, so the node's subscriptions are known when it joins.
    void start_all() { start_all_on(socket_path()); }
    void start_all_on(const std::string& device) {
        start_gateway();
        _client = std::make_unique<bus_client>();
        start_daemon_on(device);
        ASSERT_TRUE(spin_until([&] { return !_client->states().empty() && !_client->settings().empty(); }))
            << _robot->torbank().stdout_text() << _robot->torbank().stderr_text();
    }
    void TearDown() override {
        if (_robot) _robot->stop_torbank();
        _client.reset();
        _robot.reset();
    }
    std::string socket_path() const { return _robot->device(); }
    // Seconds after the daemon was spawned at which the stand-in aplay ran.
    std::vector<double> alarm_times() const {
        std::vector<double> times;
        const double spawned = std::chrono::duration<double>(_spawned.time_since_epoch()).count();
        for (const std::string& line : read_lines(_robot->file("aplay.log")))
            times.push_back(std::stod(line) - spawned);
        return times;
    }
    std::string alarm_log() const {
        std::ifstream in(_robot->file("aplay.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<pellar_test::robot> _robot;
    std::unique_ptr<bus_client> _client;
    std::chrono::system_clock::time_point _spawned;
};

// Started before the gateway, the daemon stops the robot at once (one frame), says it waits
// once, leaves the device alone while it waits, and runs as usual once the gateway is there.
TEST_F(daemon_fixture, without_a_gateway_stops_the_robot_and_waits_for_the_gateway) {
    start_daemon();
    ASSERT_TRUE(_robot->torbank().wait_for_stderr("Failed to contact vantel master", Wait));
    EXPECT_FALSE(_robot->torbank().wait_exit(milliseconds(1500)).has_value()) << _robot->torbank().stderr_text();
    EXPECT_EQ(_robot->simulator_command("get frames"), "frames 1 bad 0 connections 1");
    EXPECT_EQ(_robot->torbank().stderr_text().rfind(StartLine, 0), 0u) << _robot->torbank().stderr_text();
    start_gateway();
    _client = std::make_unique<bus_client>();
    EXPECT_TRUE(spin_until([&] { return !_client->states().empty(); })) << _robot->torbank().stderr_text();
    const std::string err = _robot->torbank().stderr_text();
    EXPECT_EQ(err.find("Failed to contact vantel master"), err.rfind("Failed to contact vantel master")) << err;
}

TEST_F(daemon_fixture, publishes_default_settings_and_the_whole_state_each_cycle) {
    ASSERT_NO_FATAL_FAILURE(start_all());
    ASSERT_TRUE(spin_until([&] { return _client->states().size() >= 20; }));
    const vantel::bson first_settings = _client->settings().front();
    EXPECT_EQ(int_at(first_settings, "update_delay"), 15000);
    EXPECT_EQ(double_at(first_settings, "low_voltage_threshold"), 5.5);

    const std::vector<vantel::bson> states = _client->states();
    EXPECT_EQ(document_keys_of(states.front().raw()), state_document_keys());
    // One image exchange per cycle after the safe state and the two of the LED set-up:
    // update_count is seq + 3 in every state, so the first state (seq 1) carried 4.
    for (size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(int_at(states[i], "update_count"), int_at(states[i], "seq") + 3);
        if (i > 0) {
            EXPECT_GT(int_at(states[i], "seq"), int_at(states[i - 1], "seq"));
        }
    }
    const vantel::bson& state = states.back();
    EXPECT_EQ(int_at(state, "firmware_version"), 1);
    EXPECT_EQ(int_at(state, "battery_state.raw_adc"), 818);
    EXPECT_EQ(int_at(state, "imu_state.accel_state.z"), 1000);
    bson_iter_t led_output;
    ASSERT_TRUE(find(state, "digital_states.output.12", led_output));
    EXPECT_TRUE(bson_iter_bool(&led_output)) << "config_led makes the LED line an output";
    EXPECT_EQ(int_at(state, "pid_states.pid_state.3.p"), 2000);
}

TEST_F(daemon_fixture, zero_update_delay_takes_effect_and_is_reported) {
    ASSERT_NO_FATAL_FAILURE(start_all());
    _client->publish(topic::SetTorbankState, R"({"update_delay": 0})");
    // back() may still be a document from before the command, so the test waits for the new value
    // to come round.
    ASSERT_TRUE(spin_until([&] { return int_at(_client->settings().back(), "update_delay") == 0; }));
    const size_t from = _client->mark();
    spin_for(milliseconds(500));
    const std::vector<vantel::bson>& settings = _client->settings();
    // Documents sent before the command still hold 15000. They are skipped, and from the first 0
    // on none may fall back. The loop ends because the wait above has seen a 0.
    size_t first_zero = 0;
    while (int_at(settings[first_zero], "update_delay") != 0) ++first_zero;
    for (size_t i = first_zero; i < settings.size(); ++i) EXPECT_EQ(int_at(settings[i], "update_delay"), 0) << i;
    // At 15000 us per cycle half a second holds at most 34 cycles.
    const int64_t cycles = int_at(_client->states().back(), "seq") - int_at(_client->states()[from], "seq");
    // More than 100 cycles in 500 ms is under 5 ms each, out of reach with the old delay.
    EXPECT_GT(cycles, 100);

    // A delay beyond a second is refused: the daemon keeps cycling without a pause instead of
    // sleeping for 35 minutes, deaf to every command.
    _client->publish(topic::SetTorbankState, R"({"update_delay": 2147483647})");
    // Once the error report is in, the command has been handled, so the count below covers cycles
    // after the refusal.
    ASSERT_TRUE(spin_until([&] { return !_client->command_errors().empty(); }));
    const int64_t seq = int_at(_client->states().back(), "seq");
    spin_for(milliseconds(500));
    EXPECT_GT(int_at(_client->states().back(), "seq") - seq, 100);
    EXPECT_EQ(int_at(_client->settings().back(), "update_delay"), 0);
}

// Without a device the daemon still publishes every cycle, decoded from its zeroed buffer.
TEST_F(daemon_fixture, without_a_device_publishes_zeroed_states) {
    const std::string missing = _robot->file("no-such-spidev");
    ASSERT_NO_FATAL_FAILURE(start_all_on(missing));
    ASSERT_TRUE(_robot->torbank().wait_for_stderr("error: Device not found: " + missing + "\n", Wait))
        << _robot->torbank().stderr_text();
    ASSERT_TRUE(spin_until([&] { return _client->states().size() >= 3; }));
    const vantel::bson& state = _client->states().back();
    EXPECT_EQ(document_keys_of(state.raw()), state_document_keys());
    EXPECT_GE(int_at(state, "seq"), 3);
    EXPECT_EQ(int_at(state, "update_count"), 0);
    EXPECT_EQ(int_at(state, "firmware_version"), 0);
    EXPECT_EQ(int_at(state, "analog_states.value.5"), 0);
    EXPECT_EQ(double_at(state, "battery_state.capacity"), double(-0.02070635f));
}

TEST_F(daemon_fixture, commands_on_each_topic_reach_the_simulator) {
    ASSERT_NO_FATAL_FAILURE(start_all());
    _client->publish(topic::SetMotorState, R"({"port": 2, "power": 50})");
    _client->publish(topic::SetMotorState, R"({"port": 1, "position_goal": 300})");
    _client->publish(topic::SetDigitalState, R"({"port": 3, "output": true, "value": true})");
    _client->publish(topic::SetPidState, R"({"port": 1, "p": 11, "i": 22, "d": 33, "pd": 44, "id": 55, "dd": -66})");
    _client->publish(topic::SetServoState, R"({"port": 1, "position": 5000, "enabled": true})");
    // The servo command was the last one: once a state shows it, every command was applied.
    ASSERT_TRUE(spin_until([&] { return int_at(_client->states().back(), "servo_states.position.1") == 2047; }));
    ASSERT_TRUE(_robot->torbank().wait_for_stdout_count("port ", 5, Wait)) << _robot->torbank().stdout_text();
    const std::string log = _robot->torbank().stdout_text();
    for (const char* line : {"port 2\n", "port 3\n", "port 1\n"}) EXPECT_NE(log.find(line), std::string::npos) << line;
    const std::string motor = _robot->simulator_command("get motor 2");
    EXPECT_EQ(reply_field(motor, "pwm"), "200");
    EXPECT_EQ(reply_field(motor, "mode"), "0");
    EXPECT_EQ(reply_field(_robot->simulator_command("get motor 3"), "pwm"), "0");
    EXPECT_EQ(reply_field(_robot->simulator_command("get motor 1"), "goal_position"), "300");
    const std::string digital = _robot->simulator_command("get digital");
    EXPECT_EQ(std::stoul(reply_field(digital, "outputs"), nullptr, 16) & 0x0008, 0x0008u);
    EXPECT_EQ(std::stoul(reply_field(digital, "directions"), nullptr, 16) & 0x1008, 0x1008u);
    EXPECT_EQ(_robot->simulator_command("get pid 1"), "pid 1 p 11 pd 44 i 22 id 55 d 33 dd -66");
    EXPECT_EQ(_robot->simulator_command("get servo 1"), "servo 1 enabled 1 pulse 2400");

    const vantel::bson& state = _client->states().back();
    EXPECT_EQ(int_at(state, "motor_states.motor_state.2.power"), 200);
    EXPECT_EQ(int_at(state, "motor_states.motor_state.1.goal_position"), 300);
    EXPECT_EQ(int_at(state, "pid_states.pid_state.1.dd"), -66);
    EXPECT_EQ(int_at(state, "servo_states.position.1"), 2047);
}

TEST_F(daemon_fixture, malformed_commands_are_reported_and_apply_nothing) {
    ASSERT_NO_FATAL_FAILURE(start_all());
    _client->publish(topic::SetMotorState, R"({"port": 0, "power": 50, "mode": 1.0})");
    _client->publish(topic::SetMotorState, R"({"port": 0, "power": 50, "mode": 5})");
    _client->publish(topic::SetPidState, R"({"port": 0, "p": 1, "i": 1, "d": 1, "pd": 1, "id": 1})");
    _client->publish(topic::SetTorbankState, R"({"update_delay": 0, "low_voltage_threshold": 6})");
    ASSERT_TRUE(spin_until([&] {
        return _robot->torbank().stderr_text().find("low_voltage_threshold") != std::string::npos;
    })) << _robot->torbank().stderr_text();
    EXPECT_EQ(_robot->torbank().stderr_text(),
              StartLine
                  + "warning: key mode has the wrong type\nwarning: key mode is out of range\n"
                    "warning: required key dd not found in bson document\n"
                    "warning: key low_voltage_threshold has the wrong type\n");
    EXPECT_EQ(_robot->torbank().stdout_text().find("port "), std::string::npos);
    EXPECT_EQ(reply_field(_robot->simulator_command("get motor 0"), "pwm"), "0");
    EXPECT_EQ(_robot->simulator_command("get pid 0"), "pid 0 p 0 pd 0 i 0 id 0 d 0 dd 0");
    const size_t from = _client->settings().size();
    ASSERT_TRUE(spin_until([&] { return _client->settings().size() > from; }));
    EXPECT_EQ(int_at(_client->settings().back(), "update_delay"), 15000);
}

// One command that must be refused as a whole. error is the bare message as the bus carries it;
// the error stream puts "warning: " before it.
struct refused_case {
    const char* topic;
    const char* json;
    const char* error;
};

// The text's lines, each only the first time it comes.
std::string first_of_each_line(const std::string& text) {
    // Keeps the order of first appearance: the lines a, b, a give a, b.
    std::istringstream lines(text);
    std::string line, firsts;
    while (std::getline(lines, line))
        if (firsts.find(line + "\n") == std::string::npos) firsts += line + "\n";
    return firsts;
}

// Values that used to wrap around or lose their high bits on the way to a register.
const refused_case refused_cases[] = {
    {topic::SetMotorState, R"({"port": 256, "power": 50})", "key port is out of range"},
    {topic::SetMotorState, R"({"port": 0, "power": 50, "velocity_goal": 40000})", "key velocity_goal is out of range"},
    {topic::SetMotorState, R"({"port": 0, "position_goal": 2147483647})", "key position_goal is out of range"},
    {topic::SetDigitalState, R"({"port": -244, "value": true})", "key port is out of range"},
    {topic::SetPidState, R"({"port": 0, "p": 70000, "i": 1, "d": 1, "pd": 1, "id": 1, "dd": 1})",
     "key p is out of range"},
    {topic::SetServoState, R"({"port": 0, "position": -1, "enabled": true})", "key position is out of range"},
    {topic::SetTorbankState, R"({"update_delay": 2147483647})", "key update_delay is out of range"},
    {topic::SetTorbankState, R"({"low_voltage_threshold": {"$numberDouble": "Infinity"}})",
     "key low_voltage_threshold is out of range"},
    {topic::SetMotorState, R"({"port": 0, "mode": 1.0})", "key mode has the wrong type"},
};

TEST_F(daemon_fixture, each_refused_command_applies_nothing_and_is_reported_once_on_the_bus) {
    ASSERT_NO_FATAL_FAILURE(start_all());
    const std::string digital_before = _robot->simulator_command("get digital");
    for (const refused_case& c : refused_cases) _client->sent_packets(c.topic);
    for (const refused_case& c : refused_cases) _client->publish(c.topic, c.json);
    const size_t count = std::size(refused_cases);
    ASSERT_TRUE(spin_until([&] { return _client->command_errors().size() >= count; }))
        << _robot->torbank().stderr_text();
    spin_for(milliseconds(300)); // room for a second report, which must not come
    const std::vector<vantel::bson>& errors = _client->command_errors();
    ASSERT_EQ(errors.size(), count);

    const std::vector<document_key> error_document_keys{
        {"topic", BSON_TYPE_UTF8},     {"error", BSON_TYPE_UTF8},          {"sender", BSON_TYPE_INT32},
        {"stamp", BSON_TYPE_DOCUMENT}, {"stamp.seconds", BSON_TYPE_INT32}, {"stamp.microseconds", BSON_TYPE_INT32}};
    std::map<std::string, size_t> published; // per topic, the packets taken so far
    std::string expected_stderr = StartLine;
    for (size_t i = 0; i < count; ++i) {
        const refused_case& c = refused_cases[i];
        SCOPED_TRACE(c.json);
        const vantel::bson& packet = _client->sent_packets(c.topic).at(published[c.topic]++);
        EXPECT_EQ(document_keys_of(errors[i].raw()), error_document_keys);
        EXPECT_EQ(string_at(errors[i], "topic"), c.topic);
        EXPECT_EQ(string_at(errors[i], "error"), c.error);
        EXPECT_EQ(int_at(errors[i], "sender"), int_at(packet, "meta.origin_id"));
        EXPECT_EQ(int_at(errors[i], "stamp.seconds"), int_at(packet, "meta.stamp.seconds"));
        EXPECT_EQ(int_at(errors[i], "stamp.microseconds"), int_at(packet, "meta.stamp.microseconds"));
        const std::string line = "warning: " + std::string(c.error) + "\n";
        if (expected_stderr.find(line) == std::string::npos) expected_stderr += line;
    }
    // The bus has every refusal; the error stream holds back the same line again soon after.
    EXPECT_EQ(first_of_each_line(_robot->torbank().stderr_text()), expected_stderr);
    EXPECT_EQ(_robot->torbank().stdout_text().find("port "), std::string::npos);
    EXPECT_EQ(_robot->simulator_command("get motor 0"),
              "motor 0 mode 0 direction 0 pwm 0 goal_velocity 0 goal_position 0 position 0 velocity 0 done 1");
    EXPECT_EQ(_robot->simulator_command("get pid 0"), "pid 0 p 0 pd 0 i 0 id 0 d 0 dd 0");
    EXPECT_EQ(_robot->simulator_command("get servo 0"), "servo 0 enabled 0 pulse 1500");
    EXPECT_EQ(_robot->simulator_command("get digital"), digital_before);
    const vantel::bson& settings = _client->settings().back();
    EXPECT_EQ(int_at(settings, "update_delay"), 15000);
    EXPECT_EQ(double_at(settings, "low_voltage_threshold"), 5.5);
}

// Motor ports 2 and 3 have no velocity register; their velocity comes from their positions.
TEST_F(daemon_fixture, velocity_of_ports_2_and_3_follows_their_motion) {
    ASSERT_NO_FATAL_FAILURE(start_all());
    // At PWM 200 and 40 the simulated motors run at 500 and 100 ticks/s.
    _client->publish(topic::SetMotorState, R"({"port": 2, "power": 50, "direction": 2})");
    _client->publish(topic::SetMotorState, R"({"port": 3, "power": 10, "direction": 1})");
    // Port 3 was commanded last, so its PWM of 40 shows that both motors have been set.
    ASSERT_TRUE(spin_until([&] { return int_at(_client->states().back(), "motor_states.motor_state.3.power") == 40; }));
    const size_t from = _client->mark();
    ASSERT_TRUE(spin_until([&] { return _client->states().size() >= from + 40; }));
    std::vector<int64_t> port_2, port_3;
    // Skips the first 20 states, about 300 ms at the default delay, so that the span the velocity
    // is taken over holds steady motion and no start from rest. At least 20 samples remain.
    for (size_t i = from + 20; i < _client->states().size(); ++i) {
        port_2.push_back(int_at(_client->states()[i], "motor_states.motor_state.2.velocity"));
        port_3.push_back(int_at(_client->states()[i], "motor_states.motor_state.3.velocity"));
        EXPECT_EQ(int_at(_client->states()[i], "motor_states.motor_state.0.velocity"), 0);
    }
    // The median, so that one cycle delayed on a loaded machine does not decide.
    for (std::vector<int64_t>* values : {&port_2, &port_3})
        std::nth_element(values->begin(), values->begin() + values->size() / 2, values->end());
    EXPECT_NEAR(port_2[port_2.size() / 2], 500, 100);
    EXPECT_NEAR(port_3[port_3.size() / 2], -100, 50);
}

// The alarm is due only more than 5 s after start-up and then at most once per 5 s.
TEST_F(daemon_fixture, low_battery_alarm_waits_five_seconds_and_sounds_once) {
    EXPECT_EQ(_robot->simulator_command("set battery 553"), "ok"); // about 5.0 V
    ASSERT_NO_FATAL_FAILURE(start_all());
    spin_for(milliseconds(7000)
             - std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now() - _spawned));
    const std::vector<double> times = alarm_times();
    ASSERT_EQ(times.size(), 1u) << alarm_log();
    EXPECT_GE(times[0], 5.0);
    EXPECT_NE(alarm_log().find(" /usr/share/torbank/turn_off_pellar.wav\n"), std::string::npos) << alarm_log();
}

TEST_F(daemon_fixture, battery_exactly_at_the_threshold_sounds_no_alarm) {
    EXPECT_EQ(_robot->simulator_command("set battery 700"), "ok");
    const double level = battery_power_level(700);
    ASSERT_NO_FATAL_FAILURE(start_all());
    _client->publish(topic::SetTorbankState, R"({"low_voltage_threshold": )" + exact(level) + "}");
    ASSERT_TRUE(spin_until([&] { return double_at(_client->settings().back(), "low_voltage_threshold") == level; }));
    spin_for(milliseconds(6000)
             - std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now() - _spawned));
    EXPECT_EQ(alarm_log(), "");
    // Just above the level the same battery sounds it at once, as more than 5 s have passed.
    _client->publish(topic::SetTorbankState, R"({"low_voltage_threshold": )" + exact(level + 0.25) + "}");
    EXPECT_TRUE(spin_until([&] { return !alarm_log().empty(); }, milliseconds(2000)));
}

} // namespace
