#pragma once
// Who drives each motor and servo over the bus, so that what a node set going stops when
// that node leaves the bus (its script ended, crashed or was killed). Main thread only.

#include <array>
#include <cstdint>
#include <optional>

class commanders {
public:
    enum class device { motor, servo };

    // Called with each applied command: remembers its sender as the commander of the port
    // it addresses. A refused command changed nothing and claims nothing.
    void commanded(device kind, uint8_t port, uint32_t sender);
    // Nobody commands anything any more (the robot was just stopped as a whole).
    void forget_all();

    // Turns off every motor and disables every servo that `node` commanded last, and logs
    // one line naming them; a node that commanded nothing changes nothing.
    void node_gone(uint32_t node);

private:
    static constexpr int Ports = 4;
    std::array<std::optional<uint32_t>, Ports> _motors;
    std::array<std::optional<uint32_t>, Ports> _servos;
};
