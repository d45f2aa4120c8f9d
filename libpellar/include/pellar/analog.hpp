#pragma once
// One analog port. Unlike analog(), value() leaves the port's pull-up as it is.

#include <cstdint>

class Analog {
public:
    explicit Analog(uint8_t port) : _port(port) {}
    virtual ~Analog() = default;

    // 0..4095.
    virtual unsigned short value() const;
    bool pullup() const;
    uint8_t port() const { return _port; }

private:
    uint8_t _port;
};

// 0..255.
class Analog8 : public Analog {
public:
    using Analog::Analog;
    unsigned short value() const override;
};

// 0..1023.
class Analog10 : public Analog {
public:
    using Analog::Analog;
    unsigned short value() const override;
};
