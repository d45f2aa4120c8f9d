#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>

#include <coprocessor/register_accessors.hpp>

namespace {

struct pid_command {
    uint8_t port = 0;
    int16_t p = 0, i = 0, d = 0, pd = 0, id = 0, dd = 0;
};

// The gains travel as int32; their low 16 bits are the signed register values.
int16_t required_gain(const vantel::bson& document, const char* key) {
    return static_cast<int16_t>(required_int32(document, key));
}

pid_command parse_pid_command(const vantel::bson& document) {
    pid_command command;
    command.port = static_cast<uint8_t>(required_int32(document, "port"));
    command.p = required_gain(document, "p");
    command.i = required_gain(document, "i");
    command.d = required_gain(document, "d");
    command.pd = required_gain(document, "pd");
    command.id = required_gain(document, "id");
    command.dd = required_gain(document, "dd");
    return command;
}

} // namespace

void handle_set_pid_state(const vantel::bson& document, void*) {
    std::optional<pid_command> command = parse_or_report(parse_pid_command, document);
    if (!command) return;
    log_port(command->port);
    if (command->port > LastMotorPort) return;
    const pid_command& c = *command;
    set_motor_pid_gains(c.port, c.p, c.i, c.d, c.pd, c.id, c.dd);
}
