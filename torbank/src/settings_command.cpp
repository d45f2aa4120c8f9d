/*
 * Changes the update delay and the low battery threshold from a command document. The new values
 * go into global variables that state_cycle reads again as it runs, so they take effect without a
 * restart.
 */
#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>
#include <torbank/settings.hpp>
#include <torbank/state_keys.hpp>

namespace {

// Up to a second per cycle: a longer pause would hold back every command, a stop included.
constexpr int32_range UpdateDelayRange{0, 1000000};
// Volts.
constexpr double LowestThreshold = 0.0;
constexpr double HighestThreshold = 20.0;

struct settings_command {
    std::optional<double> low_voltage_threshold;
    std::optional<int32_t> update_delay;
};

// Both keys are checked before either is applied: a threshold of 6.0 sent with a delay of 2000000
// is refused as a whole, and the old threshold stays.
settings_command parse_settings_command(const vantel::bson& document) {
    settings_command command;
    command.low_voltage_threshold =
        optional_double(document, torbank_keys::settings::LowVoltageThreshold, LowestThreshold, HighestThreshold);
    command.update_delay = optional_int32(document, torbank_keys::settings::UpdateDelay, UpdateDelayRange);
    return command;
}

void apply_settings_command(const settings_command& command) {
    if (command.update_delay) robot_update_delay = *command.update_delay;
    if (command.low_voltage_threshold) low_volt_warn_thresh = static_cast<float>(*command.low_voltage_threshold);
}

} // namespace

command_refusal apply_set_torbank_state(const vantel::bson& document) {
    return parse_then_apply(parse_settings_command, apply_settings_command, document);
}
