#pragma once
// Who drives each motor and servo over the bus, so that what a node set going stops when
// that node leaves the bus (its script ended, crashed or was killed). Main thread only.

#include <torbank/command_packet.hpp>

#include <array>
#include <cstdint>
#include <optional>

class commanders {
public:
    enum class device { motor, servo };

    // Called with each applied command: remembers its sender as the commander of the port
    // it addresses. A refused command changed nothing and claims nothing.
    void commanded(device kind, const command_packet& packet);

    // Turns off every motor and disables every servo that `node` commanded last, and logs
    // one line naming them; a node that commanded nothing changes nothing.
    void node_gone(uint32_t node);

    // Forgets every commander: after a stop of everything no one's leaving stops anything.
    void clear();

private:
    static constexpr int Ports = 4;
    std::array<std::optional<uint32_t>, Ports> _motors;
    std::array<std::optional<uint32_t>, Ports> _servos;
};
