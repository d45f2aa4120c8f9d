/*
 * Sets the six PID gains of a motor port from one document. Nothing is written until the whole
 * document has been read, and the gains then go out in a single call.
 */
#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>
#include <torbank/state_keys.hpp>

#include <coprocessor/register_accessors.hpp>

namespace {

namespace gain = torbank_keys::gain;

struct pid_command {
    uint8_t port = 0;
    int16_t p = 0, i = 0, d = 0, pd = 0, id = 0, dd = 0;
};

// The cast keeps the value only within -32768 to 32767, so the contract check has to run first.
int16_t required_gain(const vantel::bson& document, const char* key) {
    return static_cast<int16_t>(required_int32(document, key));
}

pid_command parse_pid_command(const vantel::bson& document) {
    check_contract(torbank_keys::topic::SetPidState, document);
    pid_command command;
    command.port = required_port(document);
    // All six gains are required; a command cannot name one and leave out the others.
    command.p = required_gain(document, gain::P);
    command.i = required_gain(document, gain::I);
    command.d = required_gain(document, gain::D);
    command.pd = required_gain(document, gain::Pd);
    command.id = required_gain(document, gain::Id);
    command.dd = required_gain(document, gain::Dd);
    return command;
}

void apply_pid_command(const pid_command& c) {
    log_port(c.port);
    set_motor_pid_gains(c.port, c.p, c.i, c.d, c.pd, c.id, c.dd);
}

} // namespace

command_refusal apply_set_pid_state(const vantel::bson& document) {
    return parse_then_apply(parse_pid_command, apply_pid_command, document);
}
