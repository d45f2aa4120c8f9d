// Commands waiting for the end of a bus pass: a later command for a port takes the earlier
// one's place and the motor ends as if both had been applied in turn.

#include "link_simulator.hpp"

#include <torbank/pending_commands.hpp>

#include <coprocessor/register_accessors.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

vantel::bson from_json(const std::string& json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
    if (doc == nullptr) ADD_FAILURE() << "bad test JSON " << json << ": " << error.message;
    return doc ? vantel::bson(doc, true) : vantel::bson();
}

motor_command motor(const std::string& json) { return parse_motor_command(from_json(json)); }
servo_command servo(const std::string& json) { return parse_servo_command(from_json(json)); }

struct motor_registers {
    uint8_t mode, direction;
    uint16_t pwm;
    int16_t goal_velocity;
    int32_t goal_position;
    bool counter_reset; // the shaft moves a little between the writes; a reset is a jump from 900
    bool operator==(const motor_registers& o) const {
        return mode == o.mode && direction == o.direction && pwm == o.pwm && goal_velocity == o.goal_velocity
            && goal_position == o.goal_position && counter_reset == o.counter_reset;
    }
};

std::ostream& operator<<(std::ostream& out, const motor_registers& r) {
    return out << "mode " << int(r.mode) << " direction " << int(r.direction) << " pwm " << r.pwm << " goal velocity "
               << r.goal_velocity << " goal position " << r.goal_position << (r.counter_reset ? " reset" : "");
}

class pending_fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { link_simulator(); }
    sim::simulator& board() { return link_simulator(); }

    // Motor 1 in a known state, then `commands` applied.
    motor_registers motor_1_after(const std::vector<motor_command>& commands) {
        apply_motor_command(motor(R"({"port": 1, "mode": 2, "direction": 1, "power": 7, "position_goal": 3,
                                      "velocity_goal": 4})"));
        board().set_motor_position(1, 900);
        testing::internal::CaptureStdout();
        for (const motor_command& command : commands) apply_motor_command(command);
        (void)testing::internal::GetCapturedStdout();
        const sim::motor_state m = board().motor(1);
        return {m.mode, m.direction, m.pwm, m.goal_velocity, m.goal_position, m.position < 450};
    }
};

// Each pair interacts through mode, direction or stop, or adds keys the other lacks.
TEST_F(pending_fixture, a_merged_motor_command_ends_where_both_in_turn_would) {
    const std::pair<const char*, const char*> pairs[] = {
        {R"({"port": 1, "power": 50})", R"({"port": 1, "power": 20})"},
        {R"({"port": 1, "power": 50, "mode": 2})", R"({"port": 1, "velocity_goal": 0})"},
        {R"({"port": 1, "mode": 2})", R"({"port": 1, "power": 10})"},
        {R"({"port": 1, "mode": 2})", R"({"port": 1, "direction": 1})"},
        {R"({"port": 1, "direction": 2, "stop": true})", R"({"port": 1, "mode": 2})"},
        {R"({"port": 1, "stop": true})", R"({"port": 1, "direction": 1, "mode": 2})"},
        {R"({"port": 1, "stop": true})", R"({"port": 1, "power": 30})"},
        {R"({"port": 1, "direction": 2, "mode": 1})", R"({"port": 1, "stop": true})"},
        {R"({"port": 1, "reset_position": true, "mode": 2})", R"({"port": 1, "reset_position": false})"},
        {R"({"port": 1, "position_goal": 40, "mode": 2})", R"({"port": 1, "velocity_goal": -6, "stop": false})"},
        {R"({"port": 1, "direction": 1, "mode": 2})", R"({"port": 1, "power": 0, "stop": true})"},
    };
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(std::string(first) + " then " + second);
        const motor_registers in_turn = motor_1_after({motor(first), motor(second)});
        const motor_registers merged = motor_1_after({merge_motor_commands(motor(first), motor(second))});
        EXPECT_EQ(merged, in_turn);
    }
}

TEST_F(pending_fixture, a_merged_servo_command_keeps_the_keys_the_later_one_lacks) {
    const servo_command merged = merge_servo_commands(servo(R"({"port": 2, "position": 100, "enabled": true})"),
                                                      servo(R"({"port": 2, "position": 5})"));
    EXPECT_EQ(merged.position, 5);
    EXPECT_EQ(merged.enabled, true);
}

// Many commands of one pass cost the register writes of one per port; the sender of the
// last one becomes the commander, and a sender that left takes its waiting command along.
TEST_F(pending_fixture, waits_one_command_per_port_until_applied) {
    pending_commands pending;
    commanders table;
    const uint64_t frames = board().counts().frames;
    for (int power = 1; power <= 100; ++power)
        pending.add(motor(R"({"port": 0, "power": )" + std::to_string(power) + "}"), 7);
    pending.add(servo(R"({"port": 3, "enabled": true})"), 8);
    pending.add(servo(R"({"port": 2, "enabled": true})"), 9);
    pending.drop_from(9);
    EXPECT_EQ(board().counts().frames, frames) << "nothing is written before the pass ends";
    testing::internal::CaptureStdout();
    pending.apply(table);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "port 0\nport 3\n");
    EXPECT_EQ(board().motor(0).pwm, 400);
    EXPECT_TRUE(board().servo(3).enabled);
    EXPECT_FALSE(board().servo(2).enabled);
    testing::internal::CaptureStderr();
    table.node_gone(7);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("stopped what it commanded: motor 0\n"), std::string::npos);
    EXPECT_EQ(board().motor(0).pwm, 0);
    set_servo_enabled(3, false);
}

} // namespace
