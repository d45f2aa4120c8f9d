/*
 * Builds the BSON document that publishes a robot_state. Each section has a helper that fills a
 * child document and hands it to adopt_document(), which copies it into the parent and frees it,
 * so only the outermost document is left for the caller to own. The sensor, motor and gain
 * builders return new documents that need the same adoption. No registers are read here: the
 * values are those in the record.
 */
#include <torbank/robot_state_bson.hpp>
#include <torbank/state_keys.hpp>

#include <cstdio>

namespace {

namespace state = torbank_keys::state;
namespace gain = torbank_keys::gain;

// Array element keys are the decimal indices.
struct index_key {
    // Built as a temporary in the append call, the key text lives until that call ends, and the
    // append copies it.
    explicit index_key(unsigned index) { std::snprintf(text, sizeof text, "%u", index); }
    // The largest 32-bit index, 4294967295, takes ten digits and a terminator, 11 bytes, so the
    // text is not cut short.
    char text[12];
};

// Each element goes out as a 32-bit integer, since BSON has no narrower one. An empty list gives
// an empty array, not a missing key.
template <typename T>
void append_int32_array(bson_t* parent, const char* key, const std::vector<T>& values) {
    bson_t child;
    bson_init(&child);
    for (unsigned i = 0; i < values.size(); ++i)
        bson_append_int32(&child, index_key(i).text, -1, static_cast<int32_t>(values[i]));
    // The append copies the child's bytes, so the child can be destroyed straight after.
    bson_append_array(parent, key, -1, &child);
    bson_destroy(&child);
}

// Separate from the integer version so that the elements are typed as BSON booleans, not as 1 and
// 0.
void append_bool_array(bson_t* parent, const char* key, const std::vector<bool>& values) {
    bson_t child;
    bson_init(&child);
    for (unsigned i = 0; i < values.size(); ++i) bson_append_bool(&child, index_key(i).text, -1, values[i]);
    bson_append_array(parent, key, -1, &child);
    bson_destroy(&child);
}

// Appends `child` under `key` and frees it.
void adopt_document(bson_t* parent, const char* key, bson_t* child) {
    // The bytes are copied into the parent first; the caller's pointer is dead afterwards.
    bson_append_document(parent, key, -1, child);
    bson_destroy(child);
}

bson_t* sensor_document(int16_t x, int16_t y, int16_t z, bool calibrated) {
    bson_t* doc = bson_new();
    bson_append_int32(doc, state::X, -1, x);
    bson_append_int32(doc, state::Y, -1, y);
    bson_append_int32(doc, state::Z, -1, z);
    bson_append_bool(doc, state::Calibrated, -1, calibrated);
    return doc;
}

bson_t* motor_document(const motor_state_entry& motor) {
    bson_t* doc = bson_new();
    bson_append_int32(doc, state::Mode, -1, motor.mode);
    bson_append_int32(doc, state::Direction, -1, motor.direction);
    bson_append_int32(doc, state::Position, -1, motor.position);
    bson_append_int32(doc, state::Velocity, -1, motor.velocity);
    bson_append_int32(doc, state::GoalPosition, -1, motor.goal_position);
    bson_append_int32(doc, state::GoalVelocity, -1, motor.goal_velocity);
    bson_append_int32(doc, state::Power, -1, motor.power);
    bson_append_bool(doc, state::Done, -1, motor.done);
    bson_append_bool(doc, state::PidActive, -1, motor.pid_active);
    bson_append_bool(doc, state::Stop, -1, motor.stop);
    bson_append_bool(doc, state::Leased, -1, motor.leased);
    bson_append_int32(doc, state::LeaseLeftMs, -1, motor.lease_left_ms);
    return doc;
}

bson_t* gain_document(const pid_state_entry& gains) {
    bson_t* doc = bson_new();
    bson_append_int32(doc, gain::P, -1, gains.p);
    bson_append_int32(doc, gain::I, -1, gains.i);
    bson_append_int32(doc, gain::D, -1, gains.d);
    bson_append_int32(doc, gain::Pd, -1, gains.pd);
    bson_append_int32(doc, gain::Id, -1, gains.id);
    bson_append_int32(doc, gain::Dd, -1, gains.dd);
    return doc;
}

// { key: { inner_key: [ documents... ] } } for the motor and gain entries.
template <typename Entry>
void append_entry_list(bson_t* parent, const char* key, const char* inner_key, const std::vector<Entry>& entries,
                       bson_t* (*to_document)(const Entry&)) {
    // Three copies are made on the way out: each entry into the list, the list into the holder,
    // the holder into the parent. Each source is freed only after its copy.
    bson_t list;
    bson_init(&list);
    // The position in the array is the port, so element 2 describes port 2 and no entry may be
    // skipped.
    for (unsigned i = 0; i < entries.size(); ++i) adopt_document(&list, index_key(i).text, to_document(entries[i]));
    bson_t* holder = bson_new();
    bson_append_array(holder, inner_key, -1, &list);
    bson_destroy(&list);
    adopt_document(parent, key, holder);
}

void append_analog(bson_t* doc, const robot_state& state) {
    bson_t* analog = bson_new();
    append_int32_array(analog, state::Value, state.analog_values);
    adopt_document(doc, state::AnalogStates, analog);
}

void append_battery(bson_t* doc, const robot_state& state) {
    bson_t* battery = bson_new();
    bson_append_double(battery, state::Capacity, -1, static_cast<double>(state.battery_level));
    bson_append_int32(battery, state::RawAdc, -1, state.battery_raw);
    adopt_document(doc, state::BatteryState, battery);
}

void append_digital(bson_t* doc, const robot_state& state) {
    bson_t* digital = bson_new();
    // Both arrays are indexed by port, so entry 3 of each belongs to port 3.
    append_bool_array(digital, state::Value, state.digital_values);
    append_bool_array(digital, state::Output, state.digital_outputs);
    adopt_document(doc, state::DigitalStates, digital);
}

void append_imu(bson_t* doc, const robot_state& s) {
    bson_t* imu = bson_new();
    adopt_document(imu, state::AccelState, sensor_document(s.accel_x, s.accel_y, s.accel_z, s.accel_calibrated));
    adopt_document(imu, state::GyroState, sensor_document(s.gyro_x, s.gyro_y, s.gyro_z, s.gyro_calibrated));
    adopt_document(imu, state::MagnetoState,
                   sensor_document(s.magneto_x, s.magneto_y, s.magneto_z, s.magneto_calibrated));
    // Stands beside the three sensors' own flags; decoding sets it only when all three are set.
    bson_append_bool(imu, state::Calibrated, -1, s.imu_calibrated);
    adopt_document(doc, state::ImuState, imu);
}

void append_servos(bson_t* doc, const robot_state& state) {
    bson_t* servos = bson_new();
    // Unlike motors, servos go out as parallel arrays: port 1 is element 1 in all four lists.
    append_int32_array(servos, state::Position, state.servo_positions);
    append_bool_array(servos, state::Enabled, state.servo_enabled);
    append_bool_array(servos, state::Leased, state.servo_leased);
    append_int32_array(servos, state::LeaseLeftMs, state.servo_lease_left_ms);
    adopt_document(doc, state::ServoStates, servos);
}

} // namespace

bson_t* robot_state_to_bson(const robot_state& state) {
    bson_t* doc = bson_new();
    append_analog(doc, state);
    append_battery(doc, state);
    append_digital(doc, state);
    append_imu(doc, state);
    append_entry_list(doc, state::MotorStates, state::MotorState, state.motors, motor_document);
    append_servos(doc, state);
    append_entry_list(doc, state::PidStates, state::PidState, state.pid_gains, gain_document);
    // The two counters are 64-bit integers, so a reader that expects the int32 type used for the
    // other whole numbers would not match them.
    bson_append_int64(doc, state::Seq, -1, state.seq);
    bson_append_int64(doc, state::UpdateCount, -1, state.update_count);
    bson_append_int32(doc, state::FirmwareVersion, -1, state.firmware_version);
    return doc;
}
