// The command topics against the in-process simulator, through torbank's own subscriptions
// and the real link.

#include "command_bus.hpp"
#include "link_simulator.hpp"

#include <torbank/settings.hpp>
#include <torbank/state_keys.hpp>

#include <coprocessor/register_accessors.hpp>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>

namespace {

namespace topic = torbank_keys::topic;

// The length of -1 makes libbson measure the string itself. A parse error is recorded with
// ADD_FAILURE, which marks the test as failed but does not leave the function, so an empty
// document is still returned and the caller runs on.
vantel::bson from_json(const char* json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, &error);
    if (doc == nullptr) ADD_FAILURE() << "bad test JSON " << json << ": " << error.message;
    return doc ? vantel::bson(doc, true) : vantel::bson();
}

// What one command caused: the text on both standard streams while it was sent and applied, the
// number of link frames it cost, and its refusal, which holds no value when none was published.
struct outcome {
    std::string out;
    std::string err;
    uint64_t exchanges;
    command_refusal refusal; // as published on "torbank/command_errors"
};

// GoogleTest builds a new fixture object for each test, so the node, the subscriptions and the
// last refusal start afresh every time. The suites below are aliases of this class or derive from
// it.
class command_fixture : public ::testing::Test {
protected:
    // Runs before the first fixture object of the suite is constructed, so link_simulator() has
    // been called before the bus member subscribes to anything.
    static void SetUpTestSuite() { link_simulator(); }
    sim::simulator& simulator() { return link_simulator(); }

    // The bus delivers inside the process and applies the waiting command before send returns, so
    // output, refusal and frames are all complete when they are read here. No wait or polling is
    // needed.
    outcome run(const char* topic, const vantel::bson& document) {
        // The simulator's frame counter runs on from command to command, so it is read before and
        // after, and the difference is what this command cost. A result of 0 means the link was
        // not used at all.
        const uint64_t frames = simulator().counts().frames;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        outcome result;
        result.refusal = _bus.send(topic, document);
        // Reading the captured text also ends the capture. Both streams must be collected before
        // the next call, because GoogleTest allows only one capture of each stream at a time.
        result.out = testing::internal::GetCapturedStdout();
        result.err = testing::internal::GetCapturedStderr();
        result.exchanges = simulator().counts().frames - frames;
        return result;
    }
    outcome run(const char* topic, const char* json) { return run(topic, from_json(json)); }

private:
    torbank_test::command_bus _bus;
};

using motor_command = command_fixture;

// One command and the motor state it must leave behind. An empty optional means that the row makes
// no claim about that value, so it is not compared.
struct motor_case {
    const char* json;
    unsigned port;
    std::optional<uint8_t> mode;
    std::optional<uint8_t> direction;
    std::optional<uint16_t> pwm;
};

// Power is expected as four PWM steps per percent: 50 gives 200, 25 gives 100, and anything above
// 100 stays at 400. A power without a mode must set mode 0: port 1 is put in mode 1 by the fifth
// row and must be back in mode 0 after the last. The row with "stop": false still expects mode 0
// and direction 0, so the presence of the key counts, not its value, and it overrides the mode and
// direction beside it.
const motor_case motor_cases[] = {
    {R"({"port": 2, "power": 50})", 2, 0, {}, 200},
    {R"({"port": 2, "power": 101})", 2, 0, {}, 400}, // above full power saturates
    {R"({"port": 0, "power": 2147483647})", 0, 0, {}, 400},
    {R"({"port": 3, "power": 0})", 3, 0, {}, 0},
    {R"({"port": 1, "direction": 2, "mode": 1})", 1, 1, 2, {}},
    {R"({"mode": 1, "power": 25, "port": 3})", 3, 1, {}, 100},
    {R"({"port": 0, "direction": 2, "mode": 1, "stop": false})", 0, 0, 0, {}},
    {R"({"port": 1, "port": "first one counts", "power": 10})", 1, 0, {}, 40},
};

TEST_F(motor_command, reaches_the_physical_motor_and_no_other) {
    for (const motor_case& c : motor_cases) {
        SCOPED_TRACE(c.json);
        // Taken anew for each row, because the rows before it have already changed some of the
        // motors. The other motors are compared with their state just before this command, not
        // with fixed values.
        const sim::physical_model before = simulator().snapshot();
        const outcome result = run(topic::SetMotorState, c.json);
        // The whole text is compared, so an accepted command must print its port line exactly once
        // and nothing else.
        EXPECT_EQ(result.out, "port " + std::to_string(c.port) + "\n");
        EXPECT_EQ(result.err, "");
        const sim::motor_state motor = simulator().motor(c.port);
        if (c.mode) {
            EXPECT_EQ(motor.mode, *c.mode);
        }
        if (c.direction) {
            EXPECT_EQ(motor.direction, *c.direction);
        }
        if (c.pwm) {
            EXPECT_EQ(motor.pwm, *c.pwm);
        }
        // Catches a write that lands on a neighbour's register or rewrites a shared one wrongly:
        // the other three motors must keep mode, direction and PWM.
        for (unsigned other = 0; other < 4; ++other) {
            if (other == c.port) continue;
            EXPECT_EQ(simulator().motor(other).mode, before.motors[other].mode) << "motor " << other;
            EXPECT_EQ(simulator().motor(other).direction, before.motors[other].direction) << "motor " << other;
            EXPECT_EQ(simulator().motor(other).pwm, before.motors[other].pwm) << "motor " << other;
        }
    }
}

TEST_F(motor_command, goals_reach_the_registers_and_the_caches) {
    run(topic::SetMotorState, R"({"port": 3, "position_goal": 10, "velocity_goal": -5})");
    EXPECT_EQ(simulator().motor(3).goal_position, 10);
    EXPECT_EQ(simulator().motor(3).goal_velocity, -5);
    // The same goals are read back through the accessors, which must agree with what the simulated
    // motor received, sign included.
    EXPECT_EQ(get_motor_goal_position(3, nullptr), 10);
    EXPECT_EQ(get_motor_goal_velocity(3, nullptr), -5);
    // Motor 2 is the neighbour of the commanded port. The expected 0 relies on no earlier test
    // having given it a goal on this simulator.
    EXPECT_EQ(simulator().motor(2).goal_position, 0);
}

// The largest goals the registers hold (ticks times 250 in 32 bits; signed 16-bit velocity).
TEST_F(motor_command, goals_at_the_register_limits_arrive_whole) {
    // 8589934 times 250 is 2147483500, which fits below 2147483647; one tick more gives 2147483750
    // and is refused in the malformed table. The position limit is the same for both signs, but
    // the velocity limit is not: 32767 upwards and -32768 downwards.
    for (const int32_t sign : {1, -1}) {
        const std::string json = R"({"port": 1, "position_goal": )" + std::to_string(sign * 8589934)
            + R"(, "velocity_goal": )" + std::to_string(sign > 0 ? 32767 : -32768) + "}";
        SCOPED_TRACE(json);
        EXPECT_EQ(run(topic::SetMotorState, json.c_str()).err, "");
        EXPECT_EQ(simulator().motor(1).goal_position, sign * 8589934);
        EXPECT_EQ(simulator().motor(1).goal_velocity, sign > 0 ? 32767 : -32768);
    }
}

TEST_F(motor_command, only_a_true_reset_clears_the_position_counter) {
    // Motor 1 may still have power or a goal from an earlier test, so it is stopped before a
    // position is set that is then compared for exact equality.
    run(topic::SetMotorState, R"({"port": 1, "stop": true})");
    simulator().set_motor_position(1, 500);
    // A false reset is a valid command that must do nothing: no frame goes over the link, and the
    // 500 set directly in the simulator stays.
    EXPECT_EQ(run(topic::SetMotorState, R"({"port": 1, "reset_position": false})").exchanges, 0u);
    EXPECT_EQ(simulator().motor(1).position, 500.0);
    run(topic::SetMotorState, R"({"port": 1, "reset_position": true})");
    EXPECT_EQ(simulator().motor(1).position, 0.0);
}

using digital_command = command_fixture;

// Port n is bit n of the direction and output words, so port 0 is 0x0001 and port 3 is 0x0008. The
// commands build on each other, and their order matters to the checks at the end.
TEST_F(digital_command, sets_direction_and_level_of_its_port) {
    EXPECT_EQ(run(topic::SetDigitalState, R"({"port": 0, "value": true})").out, "port 0\n");
    EXPECT_TRUE(simulator().digital_outputs() & 0x0001);

    run(topic::SetDigitalState, R"({"port": 3, "output": true, "value": true})");
    EXPECT_TRUE(simulator().digital_directions() & 0x0008);
    EXPECT_TRUE(simulator().digital_outputs() & 0x0008);
    // With no "output" key only the level may change. The direction bit of port 3 must stay set,
    // and port 0 must still be high from the first command, so the other bits of the word have to
    // survive each write.
    run(topic::SetDigitalState, R"({"port": 3, "value": false})");
    EXPECT_FALSE(simulator().digital_outputs() & 0x0008);
    EXPECT_TRUE(simulator().digital_directions() & 0x0008);
    EXPECT_TRUE(simulator().digital_outputs() & 0x0001);
}

using pid_command = command_fixture;

TEST_F(pid_command, writes_each_gain_to_its_register) {
    // All six values differ, so two swapped gains cannot go unnoticed, and p and pd sit at the two
    // ends of the signed 16-bit range.
    run(topic::SetPidState, R"({"port": 2, "p": 32767, "i": -3, "d": 1, "pd": -32768, "id": 3, "dd": 4})");
    // Register order: p, pd, i, id, d, dd.
    const std::array<int16_t, 6> expected{32767, -32768, -3, 3, 1, 4};
    EXPECT_EQ(simulator().motor(2).pid_gains, expected);
    int16_t p, i, d, pd, id, dd;
    // The six variables have no value until the accessor fills them, so a failure must end the
    // test here, before they are compared. The accessor's order is p, i, d, pd, id, dd, unlike the
    // register order above.
    ASSERT_TRUE(get_pid_gains(2, p, i, d, pd, id, dd));
    EXPECT_EQ((std::array<int16_t, 6>{p, i, d, pd, id, dd}), (std::array<int16_t, 6>{32767, -3, 1, -32768, 3, 4}));
}

using servo_command = command_fixture;

// Position 0 gives a pulse of 600, 1024 gives 1500, halfway up, and 5000 is held at the ceiling of
// 2400. Only the upper end is clamped; a position of -1 is refused, as the malformed table shows.
TEST_F(servo_command, clamps_the_position_and_switches_the_enable) {
    run(topic::SetServoState, R"({"port": 1, "position": 5000})");
    EXPECT_EQ(simulator().servo(1).pulse, 2400);
    run(topic::SetServoState, R"({"port": 1, "position": 1024})");
    EXPECT_EQ(simulator().servo(1).pulse, 1500);
    run(topic::SetServoState, R"({"port": 1, "position": 0})");
    EXPECT_EQ(simulator().servo(1).pulse, 600);
    // Switching on and then off makes the check independent of the state the servo started in.
    run(topic::SetServoState, R"({"port": 0, "enabled": true})");
    EXPECT_TRUE(simulator().servo(0).enabled);
    run(topic::SetServoState, R"({"port": 0, "enabled": false})");
    EXPECT_FALSE(simulator().servo(0).enabled);
}

struct missing_port_case {
    const char* topic;
    const char* json;
};

// Ports the robot lacks: the sender hears of its mistake instead of a command that does nothing.
const missing_port_case missing_port_cases[] = {
    {topic::SetDigitalState, R"({"port": 16, "value": true, "output": true})"},
    {topic::SetMotorState, R"({"port": 4, "power": 50, "stop": true})"},
    {topic::SetMotorState, R"({"port": 255, "power": 50})"},
    {topic::SetPidState, R"({"port": 4, "p": 1, "i": 1, "d": 1, "pd": 1, "id": 1, "dd": 1})"},
    {topic::SetServoState, R"({"port": 4, "position": 100})"},
};

using port_the_robot_lacks = command_fixture;

// Each row carries otherwise usable keys, even a stop, so the port alone must cause the refusal,
// and it must do so before anything is printed or sent over the link.
TEST_F(port_the_robot_lacks, is_refused_to_its_sender_and_makes_no_exchange) {
    for (const missing_port_case& c : missing_port_cases) {
        SCOPED_TRACE(c.json);
        const outcome result = run(c.topic, c.json);
        EXPECT_EQ(result.refusal, "key port is out of range");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exchanges, 0u);
    }
}

// The two settings are globals that outlive a test. TearDown runs even after a failed assertion
// and puts them back to 15000 and 5.5, the values the malformed test compares against, so the two
// places must change together.
class settings_command : public command_fixture {
protected:
    void TearDown() override {
        robot_update_delay = 15000;
        low_volt_warn_thresh = 5.5f;
    }
};

TEST_F(settings_command, stores_both_settings_without_touching_the_link) {
    const outcome result = run(topic::SetTorbankState, R"({"update_delay": 0, "low_voltage_threshold": 6.1})");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exchanges, 0u);
    EXPECT_EQ(robot_update_delay, 0);
    // The JSON number arrives as a double and is stored as a float, hence the comparison with 6.1f
    // and not with 6.1.
    EXPECT_EQ(low_volt_warn_thresh, 6.1f);
    // A document with one key must leave the other setting as it was. 1000000 is the largest delay
    // accepted; 1000001 is refused in the malformed table.
    run(topic::SetTorbankState, R"({"update_delay": 1000000})");
    EXPECT_EQ(robot_update_delay, 1000000);
    EXPECT_EQ(low_volt_warn_thresh, 6.1f);
    // Both ends of the threshold range, 0.0 and 20.0, are themselves allowed. The loop ends on
    // 20.0, which is therefore the value left to check.
    for (const char* json : {R"({"low_voltage_threshold": 0.0})", R"({"low_voltage_threshold": 20.0})"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(run(topic::SetTorbankState, json).err, "");
    }
    EXPECT_EQ(low_volt_warn_thresh, 20.0f);
}

struct malformed_case {
    const char* topic;
    const char* json;
    const char* message;
};

// Some rows fix the order of the checks. Port 999 with a power of "fifty" is reported for its
// port, and a digital document with both "output" and "value" wrong is reported for "value",
// though "output" stands first in it. Others would hit a real port if cut to eight bits: 256 would
// become 0, and 268 and -244 would both become 12. A power of -1 is refused, whereas 101 above is
// merely saturated.
const malformed_case malformed_cases[] = {
    {topic::SetMotorState, R"({"power": 50})", "required key port not found in bson document"},
    {topic::SetMotorState, R"({"port": 0, "pwr": 50})", "key pwr is not a key of robot/set_motor_state"},
    {topic::SetMotorState, R"({"port": 1.0, "power": 50})", "key port has the wrong type"},
    {topic::SetMotorState, R"({"port": 0, "mode": 1.0})", "key mode has the wrong type"},
    {topic::SetMotorState, R"({"port": 0, "power": 50, "mode": 4})", "key mode is out of range"},
    {topic::SetMotorState, R"({"port": 0, "direction": 7})", "key direction is out of range"},
    {topic::SetMotorState, R"({"port": 0, "power": 50, "reset_position": 1})", "key reset_position has the wrong type"},
    {topic::SetMotorState, R"({"port": 0, "position_goal": {"$numberLong": "5"}})",
     "key position_goal has the wrong type"},
    {topic::SetMotorState, R"({"port": 0, "velocity_goal": "5"})", "key velocity_goal has the wrong type"},
    {topic::SetMotorState, R"({"port": 0, "power": true})", "key power has the wrong type"},
    {topic::SetMotorState, R"({"port": 0, "power": 50, "stop": 1})", "key stop has the wrong type"},
    {topic::SetDigitalState, R"({"value": true})", "required key port not found in bson document"},
    {topic::SetDigitalState, R"({"port": 0, "output": 1, "value": 1})", "key value has the wrong type"},
    {topic::SetDigitalState, R"({"port": 0, "value": true, "output": 1})", "key output has the wrong type"},
    {topic::SetPidState, R"({"port": 0, "p": 1, "i": 1, "d": 1, "pd": 1, "id": 1})",
     "required key dd not found in bson document"},
    {topic::SetPidState, R"({"port": 0, "i": 1, "d": 1, "pd": 1, "id": 1, "dd": 1})",
     "required key p not found in bson document"},
    {topic::SetPidState, R"({"port": 0, "p": 1, "i": 1, "d": 1, "pd": 1, "id": "1", "dd": 1})",
     "key id has the wrong type"},
    {topic::SetServoState, R"({"port": "1", "position": 100})", "key port has the wrong type"},
    {topic::SetServoState, R"({"port": 0, "position": 100.0})", "key position has the wrong type"},
    {topic::SetServoState, R"({"port": 0, "position": 100, "enabled": 1})", "key enabled has the wrong type"},
    {topic::SetTorbankState, R"({"update_delay": 0, "low_voltage_threshold": 6})",
     "key low_voltage_threshold has the wrong type"},
    {topic::SetTorbankState, R"({"update_delay": 1.5})", "key update_delay has the wrong type"},
    // Values the register cannot hold as given, which would wrap around or lose their high bits.
    {topic::SetMotorState, R"({"port": 256, "power": 50})", "key port is out of range"},
    {topic::SetMotorState, R"({"port": -256, "power": 50})", "key port is out of range"},
    {topic::SetMotorState, R"({"port": -1, "power": 50})", "key port is out of range"},
    {topic::SetMotorState, R"({"port": 999, "power": "fifty"})", "key port is out of range"},
    {topic::SetMotorState, R"({"port": 0, "mode": 256})", "key mode is out of range"},
    {topic::SetMotorState, R"({"port": 0, "direction": -1})", "key direction is out of range"},
    {topic::SetMotorState, R"({"port": 0, "power": 50, "velocity_goal": 40000})", "key velocity_goal is out of range"},
    {topic::SetMotorState, R"({"port": 0, "velocity_goal": -32769})", "key velocity_goal is out of range"},
    {topic::SetMotorState, R"({"port": 0, "position_goal": 2147483647})", "key position_goal is out of range"},
    {topic::SetMotorState, R"({"port": 0, "position_goal": 8589935})", "key position_goal is out of range"},
    {topic::SetMotorState, R"({"port": 0, "position_goal": -8589935})", "key position_goal is out of range"},
    {topic::SetMotorState, R"({"port": 0, "power": -1})", "key power is out of range"},
    {topic::SetDigitalState, R"({"port": -244, "value": true})", "key port is out of range"},
    {topic::SetDigitalState, R"({"port": 268, "output": true})", "key port is out of range"},
    {topic::SetPidState, R"({"port": 0, "p": 70000, "i": 1, "d": 1, "pd": 1, "id": 1, "dd": 1})",
     "key p is out of range"},
    {topic::SetPidState, R"({"port": 0, "p": 1, "i": 1, "d": 1, "pd": 1, "id": 1, "dd": -32769})",
     "key dd is out of range"},
    {topic::SetPidState, R"({"port": 256, "p": 1, "i": 1, "d": 1, "pd": 1, "id": 1, "dd": 1})",
     "key port is out of range"},
    {topic::SetServoState, R"({"port": 0, "position": -1, "enabled": true})", "key position is out of range"},
    {topic::SetServoState, R"({"port": 260, "position": 100})", "key port is out of range"},
    {topic::SetTorbankState, R"({"update_delay": 2147483647})", "key update_delay is out of range"},
    {topic::SetTorbankState, R"({"update_delay": 1000001})", "key update_delay is out of range"},
    {topic::SetTorbankState, R"({"update_delay": -1})", "key update_delay is out of range"},
    {topic::SetTorbankState, R"({"low_voltage_threshold": {"$numberDouble": "Infinity"}})",
     "key low_voltage_threshold is out of range"},
    {topic::SetTorbankState, R"({"low_voltage_threshold": {"$numberDouble": "NaN"}})",
     "key low_voltage_threshold is out of range"},
    {topic::SetTorbankState, R"({"low_voltage_threshold": -0.5})", "key low_voltage_threshold is out of range"},
    {topic::SetTorbankState, R"({"update_delay": 0, "low_voltage_threshold": 20.5})",
     "key low_voltage_threshold is out of range"},
};

using malformed_command = settings_command;

// The goal and gain caches, which the state documents report.
std::array<int32_t, 8> reported_goals(uint8_t port) {
    // Goals come back as return values and gains through references; all eight are widened to
    // int32_t so that a single array comparison covers them.
    int16_t p, i, d, pd, id, dd;
    get_pid_gains(port, p, i, d, pd, id, dd);
    return {get_motor_goal_position(port, nullptr), get_motor_goal_velocity(port, nullptr), p, i, d, pd, id, dd};
}

// A refusal is a warning line; the same refusal again soon after is held back (and counted
// when it is next written), so only a message's first time is sure to be written as it is.
TEST_F(malformed_command, is_reported_and_applies_nothing) {
    std::set<std::string> reported;
    for (const malformed_case& c : malformed_cases) {
        SCOPED_TRACE(c.json);
        // Earlier tests may have left goals or gains behind, so the caches are compared with what
        // they held just before the command. Port 0 is watched because many rows name it, and 256
        // or -256 would wrap round to it.
        const std::array<int32_t, 8> goals = reported_goals(0);
        const outcome result = run(c.topic, c.json);
        const std::string line = "warning: " + std::string(c.message);
        // The insertion succeeds only for a text not yet met in this table. "key port has the
        // wrong type" comes first from a motor row and must be written exactly; the later servo
        // row may write nothing, or a line that merely begins with that text, which is what the
        // rfind at position 0 tests.
        if (reported.insert(c.message).second)
            EXPECT_EQ(result.err, line + "\n");
        else
            EXPECT_TRUE(result.err.empty() || result.err.rfind(line, 0) == 0) << result.err;
        EXPECT_EQ(result.refusal, c.message);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exchanges, 0u);
        // Some rows pair a valid delay of 0 with a bad threshold. The delay must still be 15000
        // afterwards, so a document is checked as a whole before any part of it is stored.
        EXPECT_EQ(robot_update_delay, 15000);
        EXPECT_EQ(low_volt_warn_thresh, 5.5f);
        EXPECT_EQ(reported_goals(0), goals);
    }
}

// With no keys at all there is nothing of a wrong type or unknown name to object to, so the
// missing required key has to be noticed by itself.
TEST_F(malformed_command, an_empty_document_lacks_the_port) {
    const outcome result = run(topic::SetDigitalState, "{}");
    EXPECT_EQ(result.refusal, "required key port not found in bson document");
    EXPECT_EQ(result.exchanges, 0u);
}

} // namespace
