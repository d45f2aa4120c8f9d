#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>
#include <torbank/settings.hpp>

namespace {

struct settings_command {
    std::optional<double> low_voltage_threshold;
    std::optional<int32_t> update_delay;
};

settings_command parse_settings_command(const vantel::bson& document) {
    settings_command command;
    command.low_voltage_threshold = optional_double(document, "low_voltage_threshold");
    command.update_delay = optional_int32(document, "update_delay");
    return command;
}

} // namespace

void handle_set_torbank_state(const vantel::bson& document, void*) {
    std::optional<settings_command> command = parse_or_report(parse_settings_command, document);
    if (!command) return;
    if (command->update_delay) robot_update_delay = *command->update_delay;
    if (command->low_voltage_threshold) low_volt_warn_thresh = static_cast<float>(*command->low_voltage_threshold);
}
