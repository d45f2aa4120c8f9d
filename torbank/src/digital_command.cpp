/*
 * Turns a digital port document into register writes: the document is checked and read in full,
 * and only then are direction and value written.
 */
#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>
#include <torbank/state_keys.hpp>

#include <coprocessor/register_accessors.hpp>

namespace {

namespace command_key = torbank_keys::command;

struct digital_command {
    uint8_t port = 0;
    // Empty means the key was absent, and that setting of the port stays as it is.
    std::optional<bool> value;
    std::optional<bool> output;
};

digital_command parse_digital_command(const vantel::bson& document) {
    check_contract(torbank_keys::topic::SetDigitalState, document);
    digital_command command;
    command.port = required_port(document);
    command.value = optional_bool(document, command_key::Value);
    command.output = optional_bool(document, command_key::Output);
    return command;
}

void apply_digital_command(const digital_command& command) {
    log_port(command.port);
    // The direction goes first, so a command with both keys writes its value after the port was
    // switched.
    if (command.output) set_digital_direction(command.port, *command.output);
    if (command.value) set_digital_value(command.port, *command.value);
}

} // namespace

command_refusal apply_set_digital_state(const vantel::bson& document) {
    return parse_then_apply(parse_digital_command, apply_digital_command, document);
}
