#pragma once
// Handlers of the five command topics, in the bus's subscriber callback shape. Each one
// first checks every key it knows; a missing required key or a wrong type writes its
// message to the error stream and applies nothing (no exchange is made). Only a document
// that passed every check is applied. The user pointer is not read. Main thread only.
//
// Port-addressed handlers write "port <n>" to standard output once the document passed,
// before they look at the range of the port; a port out of range then changes nothing.

#include <vantel/bson.hpp>

// "torbank/set_torbank_state": "update_delay" (int32), "low_voltage_threshold" (double).
void handle_set_torbank_state(const vantel::bson& document, void* user);
// "robot/set_digital_state": "port" (int32, required), "value", "output" (bool).
void handle_set_digital_state(const vantel::bson& document, void* user);
// "robot/set_motor_state": "port" (int32, required), "mode", "direction" (int32, 0 to 3),
// "reset_position" (bool), "position_goal", "velocity_goal", "power" (int32), "stop" (bool).
void handle_set_motor_state(const vantel::bson& document, void* user);
// "robot/set_pid_state": "port" and the gains "p", "i", "d", "pd", "id", "dd" (int32, all required).
void handle_set_pid_state(const vantel::bson& document, void* user);
// "robot/set_servo_state": "port" (int32, required), "position" (int32), "enabled" (bool).
void handle_set_servo_state(const vantel::bson& document, void* user);
