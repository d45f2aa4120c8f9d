#include <torbank/commanders.hpp>
#include <torbank/motor_off.hpp>
#include <torbank/state_keys.hpp>

#include <coprocessor/register_accessors.hpp>
#include <vantel/log.hpp>

#include <string>

void commanders::commanded(device kind, const command_packet& packet) {
    bson_iter_t port;
    if (!packet.msg.raw() || !bson_iter_init_find(&port, packet.msg.raw(), torbank_keys::command::Port)
        || !BSON_ITER_HOLDS_INT32(&port))
        return;
    const int32_t addressed = bson_iter_int32(&port);
    if (addressed >= 0 && addressed < Ports)
        (kind == device::motor ? _motors : _servos)[addressed] = static_cast<uint32_t>(packet.sender);
}

void commanders::node_gone(uint32_t node) {
    std::string stopped;
    for (uint8_t port = 0; port < Ports; ++port) {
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

void commanders::clear() {
    _motors.fill(std::nullopt);
    _servos.fill(std::nullopt);
}
