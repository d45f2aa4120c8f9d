#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>

#include <coprocessor/register_accessors.hpp>

namespace {

struct digital_command {
    uint8_t port = 0;
    std::optional<bool> value;
    std::optional<bool> output;
};

digital_command parse_digital_command(const vantel::bson& document) {
    digital_command command;
    command.port = static_cast<uint8_t>(required_int32(document, "port"));
    command.value = optional_bool(document, "value");
    command.output = optional_bool(document, "output");
    return command;
}

} // namespace

void handle_set_digital_state(const vantel::bson& document, void*) {
    std::optional<digital_command> command = parse_or_report(parse_digital_command, document);
    if (!command) return;
    log_port(command->port);
    if (command->port > LastDigitalPort) return;
    if (command->output) set_digital_direction(command->port, *command->output);
    if (command->value) set_digital_value(command->port, *command->value);
}
