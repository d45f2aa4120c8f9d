#pragma once
// One digital port. Unlike digital(), value() is the line level as read (not inverted).

#include <cstdint>

class Digital {
public:
    explicit Digital(uint8_t port) : _port(port) {}

    bool value() const;
    bool setValue(bool value);
    bool setOutput(bool output);
    bool isOutput() const;
    bool setPullup(bool enabled);
    bool pullup() const;

private:
    uint8_t _port;
};
