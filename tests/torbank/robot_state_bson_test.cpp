// The state document built from a record: its whole shape and how each field is widened.

#include "state_document_shape.hpp"

#include <torbank/robot_state_bson.hpp>

#include <vantel/bson.hpp>

#include <gtest/gtest.h>

#include <variant>

namespace {

// Uses the default record, so keys, types and order must be there even when no field has been set.
TEST(robot_state_bson, has_every_key_with_its_type_in_order) {
    const vantel::bson doc(robot_state_to_bson(make_robot_state()), true);
    EXPECT_EQ(document_keys_of(doc.raw()), state_document_keys());
}

// Sets single elements and leaves their neighbours at the default, so that a wrong index shows.
// Several values sit at the edge of their type, where widening the wrong way changes them.
robot_state distinctive_record() {
    robot_state s = make_robot_state();
    // All 16 bits set: zero-extended it is 65535, sign-extended it would be -1.
    s.analog_values[5] = 0xFFFF;
    s.battery_raw = 0;
    s.battery_level = -0.02070635f;
    s.digital_values[15] = true;
    s.digital_outputs[12] = true;
    s.accel_y = -2;
    // The lowest 16-bit value; without sign extension it would come out as 32768.
    s.gyro_z = -32768;
    s.magneto_x = 7;
    s.magneto_calibrated = true;
    s.imu_calibrated = true;
    s.motors[1].goal_position = 300;
    s.motors[3].power = -5;
    s.motors[3].mode = 3;
    s.motors[0].velocity = -123456;
    s.motors[2].pid_active = true;
    s.servo_positions[3] = 2047;
    s.servo_enabled[2] = true;
    s.pid_gains[0].dd = -1000;
    // Needs more than 32 bits, so a sequence number narrowed to int32 on the way would be lost.
    s.seq = int64_t(1) << 40;
    s.update_count = 3;
    s.firmware_version = 0xFFFF;
    return s;
}

// The alternative held by expected chooses how the field is read and compared.
struct field_case {
    const char* path;
    std::variant<int64_t, double, bool> expected;
};

// Unsigned fields zero-extend, signed ones sign-extend, the level widens to double.
const field_case field_cases[] = {
    {"analog_states.value.5", int64_t(65535)},
    {"analog_states.value.0", int64_t(0)},
    {"battery_state.capacity", double(-0.02070635f)},
    {"battery_state.raw_adc", int64_t(0)},
    {"digital_states.value.15", true},
    {"digital_states.value.14", false},
    {"digital_states.output.12", true},
    {"imu_state.accel_state.y", int64_t(-2)},
    {"imu_state.gyro_state.z", int64_t(-32768)},
    {"imu_state.magneto_state.x", int64_t(7)},
    {"imu_state.magneto_state.calibrated", true},
    {"imu_state.accel_state.calibrated", false},
    {"imu_state.calibrated", true},
    {"motor_states.motor_state.1.goal_position", int64_t(300)},
    {"motor_states.motor_state.3.power", int64_t(-5)},
    {"motor_states.motor_state.3.mode", int64_t(3)},
    {"motor_states.motor_state.0.velocity", int64_t(-123456)},
    {"motor_states.motor_state.2.pid_active", true},
    {"servo_states.position.3", int64_t(2047)},
    {"servo_states.enabled.2", true},
    {"pid_states.pid_state.0.dd", int64_t(-1000)},
    {"seq", int64_t(1) << 40},
    {"update_count", int64_t(3)},
    {"firmware_version", int64_t(65535)},
};

TEST(robot_state_bson, carries_each_field_widened_to_its_bson_type) {
    const vantel::bson doc(robot_state_to_bson(distinctive_record()), true);
    for (const field_case& c : field_cases) {
        SCOPED_TRACE(c.path);
        bson_iter_t top, iter;
        // Fatal, because iter is set only when the path is found.
        ASSERT_TRUE(bson_iter_init(&top, doc.raw()) && bson_iter_find_descendant(&top, c.path, &iter));
        // bson_iter_as_int64 takes both integer widths, so the value is compared here and the
        // width is left to the test of the document's shape.
        if (auto* number = std::get_if<int64_t>(&c.expected))
            EXPECT_EQ(bson_iter_as_int64(&iter), *number);
        else if (auto* real = std::get_if<double>(&c.expected))
            EXPECT_EQ(bson_iter_double(&iter), *real);
        else
            EXPECT_EQ(bson_iter_bool(&iter), std::get<bool>(c.expected));
    }
}

} // namespace
