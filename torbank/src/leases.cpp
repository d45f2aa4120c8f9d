/*
 * Keeps a time limit on commanded motors and servos: a command with a lease time sets a deadline,
 * and expire() turns off each port whose deadline has come. The holder renews by sending another
 * leased command before then. Each port has room for one lease, and torbank_leases() gives the
 * whole process the same table.
 */
#include <torbank/leases.hpp>
#include <torbank/motor_off.hpp>
#include <torbank/state_keys.hpp>

#include <coprocessor/register_accessors.hpp>
#include <vantel/log.hpp>

#include <algorithm>
#include <string>

namespace {

// A missing key and one of another type both read as nothing.
std::optional<int32_t> int32_of(const vantel::bson& document, const char* key) {
    bson_iter_t iter;
    if (!document.raw() || !bson_iter_init_find(&iter, document.raw(), key) || !BSON_ITER_HOLDS_INT32(&iter))
        return std::nullopt;
    return bson_iter_int32(&iter);
}

} // namespace

void leases::commanded(device kind, const command_packet& packet, clock::time_point now) {
    const std::optional<int32_t> port = int32_of(packet.msg, torbank_keys::command::Port);
    if (!port || *port < 0 || *port >= Ports) return;
    std::optional<lease>& held = table(kind)[*port];
    const uint32_t sender = static_cast<uint32_t>(packet.sender);
    const std::optional<int32_t> lease_ms = int32_of(packet.msg, torbank_keys::command::LeaseMs);
    // A leased command takes the port over from any holder. One without a lease time ends only the
    // sender's own lease; a lease held by another node keeps running.
    if (lease_ms)
        held = lease{sender, now + std::chrono::milliseconds(*lease_ms)};
    else if (held && held->commander == sender)
        held.reset();
}

void leases::expire(clock::time_point now) {
    for (uint8_t port = 0; port < Ports; ++port) {
        // The deadline itself counts as run out: 500 ms granted at 1000 ends in a pass at 1500.
        if (_motors[port] && _motors[port]->deadline <= now) {
            _motors[port].reset();
            motor_off(port);
            vantel::log::notice("lease of motor " + std::to_string(port) + " ran out");
        }
        if (_servos[port] && _servos[port]->deadline <= now) {
            _servos[port].reset();
            set_servo_enabled(port, false);
            vantel::log::notice("lease of servo " + std::to_string(port) + " ran out");
        }
    }
}

leases::clock::time_point leases::next_deadline() const {
    // With no lease held this stays the largest time point, so a minimum with another time picks
    // the other.
    clock::time_point next = clock::time_point::max();
    for (const auto* kind : {&_motors, &_servos})
        for (const std::optional<lease>& held : *kind)
            if (held) next = std::min(next, held->deadline);
    return next;
}

void leases::clear() {
    _motors.fill(std::nullopt);
    _servos.fill(std::nullopt);
}

void leases::describe(robot_state& state, clock::time_point now) const {
    auto left_ms = [now](const std::optional<lease>& held) {
        if (!held) return int32_t{0};
        // Rounded toward zero: 1.9 ms left shows as 1, and a passed deadline as 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held->deadline - now).count();
        return static_cast<int32_t>(std::max<long long>(left, 0));
    };
    for (int port = 0; port < Ports && port < static_cast<int>(state.motors.size()); ++port) {
        state.motors[port].leased = _motors[port].has_value();
        state.motors[port].lease_left_ms = left_ms(_motors[port]);
    }
    for (int port = 0; port < Ports && port < static_cast<int>(state.servo_leased.size()); ++port) {
        state.servo_leased[port] = _servos[port].has_value();
        state.servo_lease_left_ms[port] = left_ms(_servos[port]);
    }
}

leases& torbank_leases() {
    static leases table;
    return table;
}
