#pragma once
// Motor and servo leases: a command with "lease_ms" keeps its motor or servo going only for
// that long unless the same commander renews it (another command for that port with a
// lease). A lease that runs out turns the motor off (motor_off) or disables the servo, and
// is logged once. A command of another commander without a lease leaves the lease running:
// it cannot extend someone else's lease; one with a lease takes the port over. The
// commander's own command without a lease ends its lease. Main thread only.

#include <torbank/command_packet.hpp>
#include <torbank/robot_state.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

class leases {
public:
    using clock = std::chrono::steady_clock;
    enum class device { motor, servo };
    static constexpr int Ports = 4;

    // Called with each applied motor or servo command (checked by the contract already).
    void commanded(device kind, const command_packet& packet, clock::time_point now);

    // Ends every lease that ran out by `now`: turns its motor off or its servo disabled.
    void expire(clock::time_point now);

    // The earliest deadline of a lease, or clock::time_point::max() when none holds.
    clock::time_point next_deadline() const;

    // Forgets every lease without touching the robot (after a stop of everything).
    void clear();

    // Fills the lease fields of the state record.
    void describe(robot_state& state, clock::time_point now) const;

private:
    struct lease {
        uint32_t commander;
        clock::time_point deadline;
    };
    std::array<std::optional<lease>, Ports>& table(device kind) { return kind == device::motor ? _motors : _servos; }

    std::array<std::optional<lease>, Ports> _motors;
    std::array<std::optional<lease>, Ports> _servos;
};

// torbank's one table: the command subscriptions renew it, the cycle expires it.
leases& torbank_leases();
