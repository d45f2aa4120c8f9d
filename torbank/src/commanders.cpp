/*
 * Remembers which node last commanded each motor and servo port, so that a node leaving the bus
 * stops only what it still commands. If node 7 drives motor 2 and node 9 then commands it, the
 * entry becomes 9 and the departure of 7 leaves the motor running.
 */
#include <torbank/commanders.hpp>
#include <torbank/motor_off.hpp>

#include <coprocessor/register_accessors.hpp>
#include <vantel/log.hpp>

#include <string>

void commanders::commanded(device kind, uint8_t port, uint32_t sender) {
    if (port < Ports) (kind == device::motor ? _motors : _servos)[port] = sender;
}

void commanders::forget_all() {
    _motors.fill(std::nullopt);
    _servos.fill(std::nullopt);
}

void commanders::node_gone(uint32_t node) {
    std::string stopped;
    for (uint8_t port = 0; port < Ports; ++port) {
        // An empty entry equals no node id, so an uncommanded port is skipped.
        if (_motors[port] == node) {
            motor_off(port);
            _motors[port].reset();
            stopped += " motor " + std::to_string(port);
        }
        if (_servos[port] == node) {
            set_servo_enabled(port, false);
            _servos[port].reset();
            stopped += " servo " + std::to_string(port);
        }
    }
    if (stopped.empty()) return;
    vantel::log::notice("Node " + std::to_string(node) + " left the bus; stopped what it commanded:" + stopped);
}
