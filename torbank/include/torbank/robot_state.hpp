#pragma once
// The robot's whole decoded state, filled from one reply image of the co-processor per cycle.

#include <cstdint>
#include <vector>

struct motor_state_entry {
    uint8_t mode = 0;
    uint8_t direction = 0;
    int32_t position = 0;      // ticks
    int32_t velocity = 0;      // ticks/s; see derived_velocity for ports 2 and 3
    int32_t goal_position = 0; // ticks
    int32_t goal_velocity = 0;
    int16_t power = 0;
    bool done = false;
    bool pid_active = false;
    bool stop = false;
    bool leased = false;       // a lease keeps it going (see leases)
    int32_t lease_left_ms = 0; // until that lease runs out; 0 when not leased
};

struct pid_state_entry {
    int32_t p = 0, i = 0, d = 0, pd = 0, id = 0, dd = 0;
};

struct robot_state {
    std::vector<uint16_t> analog_values;
    float battery_level = 0;
    uint16_t battery_raw = 0;
    std::vector<bool> digital_values;
    std::vector<bool> digital_outputs;
    int16_t accel_x = 0, accel_y = 0, accel_z = 0;
    bool accel_calibrated = false;
    int16_t gyro_x = 0, gyro_y = 0, gyro_z = 0;
    bool gyro_calibrated = false;
    int16_t magneto_x = 0, magneto_y = 0, magneto_z = 0;
    bool magneto_calibrated = false;
    bool imu_calibrated = false; // all three sensor flags
    std::vector<motor_state_entry> motors;
    std::vector<uint16_t> servo_positions;
    std::vector<bool> servo_enabled;
    std::vector<bool> servo_leased;
    std::vector<int32_t> servo_lease_left_ms;
    std::vector<pid_state_entry> pid_gains;
    int64_t seq = 0;
    int64_t update_count = 0;
    uint16_t firmware_version = 0;
};

// A record whose sequences have their fixed lengths (6 analog, 16 digital, 4 of the rest).
robot_state make_robot_state();

// Fills every decoded field of `state` from `image` (the link's bufferSize bytes) through the
// register accessors; makes no exchange. seq, update_count and the velocity of the motors
// without a velocity register (derived_velocity) are left to the caller.
void decode_robot_state(const unsigned char* image, robot_state& state);
