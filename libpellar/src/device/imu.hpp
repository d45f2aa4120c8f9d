#pragma once
// The three inertial sensors. Each axis read is one 16-bit register read, returned as the
// register's raw 16 bits (callers reinterpret them as signed). Calibration is not needed
// by the co-processor and always succeeds.

#include <cstdint>

namespace Private {

class Accel {
public:
    static Accel* instance();
    uint16_t xAccel();
    uint16_t yAccel();
    uint16_t zAccel();
    bool calibrate();

private:
    Accel() = default;
};

class Gyro {
public:
    static Gyro* instance();
    uint16_t xGyro();
    uint16_t yGyro();
    uint16_t zGyro();
    bool calibrate();

private:
    Gyro() = default;
};

class Magneto {
public:
    static Magneto* instance();
    uint16_t xMagneto();
    uint16_t yMagneto();
    uint16_t zMagneto();
    bool calibrate();

private:
    Magneto() = default;
};

} // namespace Private
