/*
 * Handles a settings document in two steps joined by parse_then_apply: parsing fills a local
 * command and changes no setting, applying stores the fields that hold a value.
 */
#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>
#include <torbank/settings.hpp>
#include <torbank/state_keys.hpp>

namespace {

struct settings_command {
    std::optional<double> low_voltage_threshold;
    std::optional<int32_t> update_delay;
};

settings_command parse_settings_command(const vantel::bson& document) {
    check_contract(torbank_keys::topic::SetTorbankState, document);
    settings_command command;
    command.low_voltage_threshold = optional_double(document, torbank_keys::settings::LowVoltageThreshold);
    command.update_delay = optional_int32(document, torbank_keys::settings::UpdateDelay);
    return command;
}

void apply_settings_command(const settings_command& command) {
    // Tests presence, not value: an explicit 0 is stored, while an empty field leaves the current
    // delay as it was.
    if (command.update_delay) robot_update_delay = *command.update_delay;
    // Narrowed from double, so the stored threshold can differ slightly from the one sent.
    if (command.low_voltage_threshold) low_volt_warn_thresh = static_cast<float>(*command.low_voltage_threshold);
}

} // namespace

command_refusal apply_set_torbank_state(const vantel::bson& document) {
    return parse_then_apply(parse_settings_command, apply_settings_command, document);
}
