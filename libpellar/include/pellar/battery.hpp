#pragma once
// The battery, as the robot state daemon reports it on the bus (see robot.h).

class Battery {
public:
    // Volts; 0 when no robot state is available.
    static float powerLevel();
    // The board cannot sense charging: always false.
    static bool isCharging();
};
