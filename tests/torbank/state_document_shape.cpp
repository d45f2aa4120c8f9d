/*
 * Produces two flat lists of dotted key paths with their BSON types: one spelled out by hand as
 * the expected layout, the other read from a real document. In both, a container has an entry of
 * its own directly ahead of its children, and array elements appear under decimal indices, the
 * keys BSON itself gives them. The two lists can therefore be compared entry by entry, and a key
 * that is missing, moved or of another type shows up as a difference.
 */
#include "state_document_shape.hpp"

namespace {

// With length 6, "analog_states.value" gives seven entries: the array itself, then
// "analog_states.value.0" to "analog_states.value.5".
void add_array(std::vector<document_key>& keys, const std::string& path, unsigned length, bson_type_t type) {
    keys.push_back({path, BSON_TYPE_ARRAY});
    for (unsigned i = 0; i < length; ++i) keys.push_back({path + "." + std::to_string(i), type});
}

void add_sensor(std::vector<document_key>& keys, const std::string& path) {
    keys.push_back({path, BSON_TYPE_DOCUMENT});
    for (const char* axis : {"x", "y", "z"}) keys.push_back({path + "." + axis, BSON_TYPE_INT32});
    keys.push_back({path + ".calibrated", BSON_TYPE_BOOL});
}

// Paths in `entry` are relative to one element and get its dotted path put in front. The twelve
// motor keys thus become 1 + 4 * (1 + 12) = 53 entries.
void add_entries(std::vector<document_key>& keys, const std::string& path, const std::vector<document_key>& entry) {
    keys.push_back({path, BSON_TYPE_ARRAY});
    for (unsigned i = 0; i < 4; ++i) {
        const std::string element = path + "." + std::to_string(i);
        keys.push_back({element, BSON_TYPE_DOCUMENT});
        for (const document_key& key : entry) keys.push_back({element + "." + key.path, key.type});
    }
}

// Walks depth first. `prefix` is either empty or ends in a dot, so a key can be appended to it as
// it is.
void collect(bson_iter_t& iter, const std::string& prefix, std::vector<document_key>& keys) {
    while (bson_iter_next(&iter)) {
        const std::string path = prefix + bson_iter_key(&iter);
        keys.push_back({path, bson_iter_type(&iter)});
        bson_iter_t child;
        // An empty container, or one that cannot be entered, still keeps the entry pushed above
        // and simply adds no children.
        if ((BSON_ITER_HOLDS_DOCUMENT(&iter) || BSON_ITER_HOLDS_ARRAY(&iter)) && bson_iter_recurse(&iter, &child))
            collect(child, path + ".", keys);
    }
}

} // namespace

// The order of the pushes is the expected document order. The helpers add only their own
// container, so the document around it has to be pushed first by hand.
std::vector<document_key> state_document_keys() {
    std::vector<document_key> keys;
    keys.push_back({"analog_states", BSON_TYPE_DOCUMENT});
    add_array(keys, "analog_states.value", 6, BSON_TYPE_INT32);
    keys.push_back({"battery_state", BSON_TYPE_DOCUMENT});
    keys.push_back({"battery_state.capacity", BSON_TYPE_DOUBLE});
    keys.push_back({"battery_state.raw_adc", BSON_TYPE_INT32});
    keys.push_back({"digital_states", BSON_TYPE_DOCUMENT});
    add_array(keys, "digital_states.value", 16, BSON_TYPE_BOOL);
    add_array(keys, "digital_states.output", 16, BSON_TYPE_BOOL);
    keys.push_back({"imu_state", BSON_TYPE_DOCUMENT});
    add_sensor(keys, "imu_state.accel_state");
    add_sensor(keys, "imu_state.gyro_state");
    add_sensor(keys, "imu_state.magneto_state");
    keys.push_back({"imu_state.calibrated", BSON_TYPE_BOOL});
    keys.push_back({"motor_states", BSON_TYPE_DOCUMENT});
    add_entries(keys, "motor_states.motor_state",
                {{"mode", BSON_TYPE_INT32},
                 {"direction", BSON_TYPE_INT32},
                 {"position", BSON_TYPE_INT32},
                 {"velocity", BSON_TYPE_INT32},
                 {"goal_position", BSON_TYPE_INT32},
                 {"goal_velocity", BSON_TYPE_INT32},
                 {"power", BSON_TYPE_INT32},
                 {"done", BSON_TYPE_BOOL},
                 {"pid_active", BSON_TYPE_BOOL},
                 {"stop", BSON_TYPE_BOOL},
                 {"leased", BSON_TYPE_BOOL},
                 {"lease_left_ms", BSON_TYPE_INT32}});
    keys.push_back({"servo_states", BSON_TYPE_DOCUMENT});
    add_array(keys, "servo_states.position", 4, BSON_TYPE_INT32);
    add_array(keys, "servo_states.enabled", 4, BSON_TYPE_BOOL);
    add_array(keys, "servo_states.leased", 4, BSON_TYPE_BOOL);
    add_array(keys, "servo_states.lease_left_ms", 4, BSON_TYPE_INT32);
    keys.push_back({"pid_states", BSON_TYPE_DOCUMENT});
    add_entries(keys, "pid_states.pid_state",
                {{"p", BSON_TYPE_INT32},
                 {"i", BSON_TYPE_INT32},
                 {"d", BSON_TYPE_INT32},
                 {"pd", BSON_TYPE_INT32},
                 {"id", BSON_TYPE_INT32},
                 {"dd", BSON_TYPE_INT32}});
    keys.push_back({"seq", BSON_TYPE_INT64});
    keys.push_back({"update_count", BSON_TYPE_INT64});
    keys.push_back({"firmware_version", BSON_TYPE_INT32});
    return keys;
}

std::vector<document_key> document_keys_of(const bson_t* doc) {
    std::vector<document_key> keys;
    bson_iter_t iter;
    // If the iterator cannot be set up, the result is an empty list.
    if (bson_iter_init(&iter, doc)) collect(iter, "", keys);
    return keys;
}
