#pragma once
// Servo ports 0 to 3 as co-processor registers; positions 0 to 1023 map to pulses of 600 to
// 2400 microseconds. Holds no state. Ports outside 0..3 write nothing.

#include <cstdint>

namespace Private {

class Servo {
public:
    static Servo* instance();

    // Writes the enable register only when the servo's bit changes.
    void setEnabled(int port, bool enabled);
    bool isEnabled(int port);
    // Clamps to 1023; false for a port outside 0..3.
    bool setPosition(int port, uint16_t position);
    // 65535 for a port outside 0..3. Rounding down can read one below what was written.
    uint16_t position(int port);

private:
    Servo() = default;
    Servo(const Servo&) = default;
    Servo& operator=(const Servo&) = default;
};

} // namespace Private
