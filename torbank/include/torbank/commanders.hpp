#pragma once
// Who drives each motor and servo over the bus, so that what a node set going stops when
// that node leaves the bus (its script ended, crashed or was killed). Main thread only.

#include <vantel/bson.hpp>
#include <vantel/node.hpp>

#include <array>
#include <cstdint>
#include <optional>

class commanders {
public:
    enum class device { motor, servo };

    // Called with the whole packet of a command ("meta" and "msg"): remembers its origin as
    // the commander of the port it addresses (the low 8 bits of an int32 "port", as the
    // handlers read it), then hands the message to `handler`.
    void handle(device kind, const vantel::bson& packed, void (*handler)(const vantel::bson&, void*));

    // Turns off every motor and disables every servo that `node` commanded last, and logs
    // one line naming them; a node that commanded nothing changes nothing.
    void node_gone(uint32_t node);

private:
    static constexpr int Ports = 4;
    std::array<std::optional<uint32_t>, Ports> _motors;
    std::array<std::optional<uint32_t>, Ports> _servos;
};

// Subscribes `topic` packed, so that `handler` runs through `table`.
std::shared_ptr<vantel::subscriber> subscribe_commanded(vantel::node& node, const char* topic, commanders& table,
                                                        commanders::device kind,
                                                        void (*handler)(const vantel::bson&, void*));
