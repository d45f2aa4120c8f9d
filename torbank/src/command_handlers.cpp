/*
 * Adapts the apply functions to the bus's callback shape: each handler applies its document and
 * passes the result to report_refusal, which logs a warning if there is one. Nothing is published
 * here, unlike in subscribe_command.
 */
#include <torbank/command_handlers.hpp>

#include <vantel/log.hpp>

void report_refusal(const command_refusal& refusal) {
    if (refusal) vantel::log::warning(*refusal);
}

void handle_set_torbank_state(const vantel::bson& document, void*) {
    report_refusal(apply_set_torbank_state(document));
}
void handle_set_digital_state(const vantel::bson& document, void*) {
    report_refusal(apply_set_digital_state(document));
}
void handle_set_motor_state(const vantel::bson& document, void*) { report_refusal(apply_set_motor_state(document)); }
void handle_set_pid_state(const vantel::bson& document, void*) { report_refusal(apply_set_pid_state(document)); }
void handle_set_servo_state(const vantel::bson& document, void*) { report_refusal(apply_set_servo_state(document)); }
