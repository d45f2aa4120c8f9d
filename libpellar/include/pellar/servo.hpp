#pragma once
// One servo port; positions 0..1023.

class Servo {
public:
    explicit Servo(int port) : _port(port) {}

    // The position is taken as 16 bits and clamped to 1023.
    void setPosition(unsigned int position);
    unsigned short position() const;
    void enable();
    void disable();
    void setEnabled(bool enabled);
    bool isEnabled() const;

private:
    int _port;
};
