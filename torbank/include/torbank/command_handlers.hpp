#pragma once
// The command topics. Each command is first checked whole by the command contract
// (torbank/command_contract.hpp); a missing required key, a wrong type, a value out of its
// range (no wrap-around, no cut to the low bits), a port the robot lacks or a key the topic
// lacks refuses the whole document: nothing is applied and no exchange is made. Only a
// document that passed every check is applied. Main thread only.
//
// Port-addressed commands write "port <n>" to standard output once the document passed.

#include <vantel/bson.hpp>

#include <optional>
#include <string>

// The refusal text of a command ("key velocity_goal is out of range"), or nothing when it
// was applied.
using command_refusal = std::optional<std::string>;
using command_apply = command_refusal (*)(const vantel::bson& document);

// "torbank/set_torbank_state": "update_delay" (int32, 0 to 1000000 us),
// "low_voltage_threshold" (double, 0 to 20 V).
command_refusal apply_set_torbank_state(const vantel::bson& document);
// "robot/set_digital_state": "port" (int32, required), "value", "output" (bool).
command_refusal apply_set_digital_state(const vantel::bson& document);
// "robot/set_pid_state": "port" and the gains "p", "i", "d", "pd", "id", "dd" (int32 in the
// signed 16-bit range, all required).
command_refusal apply_set_pid_state(const vantel::bson& document);

// "robot/stop": any document. Every motor off and every servo disabled in one frame, and
// every lease ended.
command_refusal apply_stop_everything(const vantel::bson& document);

// Writes a refusal to the error stream as one line; nothing when there is none.
void report_refusal(const command_refusal& refusal);
