/*
 * Answers robot and battery queries from the latest state document and turns settings into
 * commands for the daemon. Getters may wait for the first document and read 0 if none came;
 * setters block until their command is sent or given up.
 */
#include <pellar/battery.h>
#include <pellar/battery.hpp>
#include <pellar/robot.h>

#include "robot_state_client.hpp"

#include <torbank/state_keys.hpp>

using Private::RobotStateClient;

namespace {

Private::RobotState robotState() { return RobotStateClient::instance()->state(); }

// Gives settings away, so callers must not free them. 1 means published, not applied.
int sendSetting(bson_t* settings) { return RobotStateClient::instance()->sendSettings(settings) ? 1 : 0; }

} // namespace

int set_robot_update_delay(int microseconds) {
    bson_t* settings = bson_new();
    // A key length of -1 makes libbson measure the key itself.
    bson_append_int32(settings, torbank_keys::settings::UpdateDelay, -1, microseconds);
    return sendSetting(settings);
}

int set_low_volt_threshold(float volts) {
    bson_t* settings = bson_new();
    bson_append_double(settings, torbank_keys::settings::LowVoltageThreshold, -1, volts);
    return sendSetting(settings);
}

// Keeps the low 32 bits of a 64-bit count, so it wraps after 4294967295.
unsigned int get_robot_update_count() { return static_cast<unsigned int>(robotState().updateCount); }

unsigned int get_robot_states_sequence_num() { return static_cast<unsigned int>(robotState().sequence); }

int get_robot_firmware_version() { return robotState().firmwareVersion; }

float Battery::powerLevel() { return static_cast<float>(robotState().batteryVolts); }

bool Battery::isCharging() { return false; }

float power_level() { return Battery::powerLevel(); }

int battery_charging() { return Battery::isCharging() ? 1 : 0; }
