/*
 * Holds the two settings that commands change and the cycle reads and publishes.
 */
#include <torbank/settings.hpp>
#include <torbank/state_keys.hpp>

// In microseconds: 15000 is a pause of 15 ms.
int32_t robot_update_delay = 15000;
float low_volt_warn_thresh = 5.5f;

bson_t* settings_to_bson(float low_voltage_threshold, int32_t update_delay) {
    bson_t* doc = bson_new();
    bson_append_double(doc, torbank_keys::settings::LowVoltageThreshold, -1, low_voltage_threshold);
    bson_append_int32(doc, torbank_keys::settings::UpdateDelay, -1, update_delay);
    return doc;
}

// A negative delay becomes 0; cast to the unsigned type it would be a huge pause.
useconds_t cycle_pause(int32_t update_delay) { return update_delay > 0 ? static_cast<useconds_t>(update_delay) : 0; }
