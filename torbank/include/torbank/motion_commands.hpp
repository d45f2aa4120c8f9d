#pragma once
// The way of a motor or servo command from its arrival to its registers: refused while the
// emergency stop is engaged, dropped when it arrived too late (command_age), else set aside
// until the end of the bus pass (pending_commands) and then applied, its sender becoming
// the port's commander; a command taken renews or ends its lease (leases). Main thread only.

#include <torbank/command_age.hpp>
#include <torbank/command_handlers.hpp>
#include <torbank/command_packet.hpp>
#include <torbank/commanders.hpp>
#include <torbank/estop_latch.hpp>
#include <torbank/pending_commands.hpp>

#include <vantel/bson.hpp>

#include <cstdint>

class motion_commands {
public:
    explicit motion_commands(estop_latch latch) : _latch(latch) {}

    // "robot/set_motor_state" and "robot/set_servo_state": the refusal text, or nothing when
    // the command was taken (or dropped as late, with a warning).
    command_refusal take_motor(const command_packet& packet);
    command_refusal take_servo(const command_packet& packet);
    // Applies what the last bus pass left waiting.
    void apply();
    // Stops what the node commanded and forgets what it sent.
    void node_gone(uint32_t node);
    // After "robot/stop" wrote the safe state: nothing waits, nobody commands anything.
    void stopped_everything();
    // "robot/estop" and "robot/estop_reset". Engaging writes the safe state at once.
    void estop_state(const vantel::bson& document);
    void estop_reset();

private:
    bool late(const command_packet& packet);

    estop_latch _latch;
    command_age _ages;
    pending_commands _pending;
    commanders _table;
};
