#pragma once
// Motor ports 0 to 3 as co-processor registers. Holds no state: every call is one or more
// link exchanges. Ports outside 0..3 write nothing and read 0. Safe from any thread: a
// field update holds the link from its read to its write.

#include <cstdint>

namespace Private {

class Motor {
public:
    enum ControlMode : uint8_t { PwmControl = 0, SpeedControl = 1, PositionControl = 3 };
    enum Direction : uint8_t { PassiveStop = 0, Reverse = 1, Forward = 2, ActiveStop = 3 };

    static Motor* instance();

    void setPidGains(int port, int16_t p, int16_t i, int16_t d, int16_t pd, int16_t id, int16_t dd);
    // The co-processor cannot report gains back: the outputs are left as passed.
    void pidGains(int port, int16_t& p, int16_t& i, int16_t& d, int16_t& pd, int16_t& id, int16_t& dd);

    void clearBemf(int port);
    int32_t backEMF(int port);

    void setControlMode(int port, ControlMode mode);
    ControlMode controlMode(int port);
    // True while the motor's done flag is clear.
    bool isPidActive(int port);

    void setPidVelocity(int port, int32_t velocity);
    uint16_t pidVelocity(int port);
    void setPidGoalPos(int port, int32_t position);
    int32_t pidGoalPos(int port);

    // Sets direct power mode, then a duty of min(4 * power, 400) computed in 16 bits.
    void setPwm(int port, uint16_t power);
    uint16_t pwm(int port);
    // Sets direct power mode, then the direction field.
    void setPwmDirection(int port, Direction direction);
    Direction pwmDirection(int port);
    void stop(int port);

private:
    Motor() = default;
    Motor(const Motor&) = default;
    Motor& operator=(const Motor&) = default;
};

} // namespace Private
