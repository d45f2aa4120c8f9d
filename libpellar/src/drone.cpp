/*
 * Gives the ARDrone singleton a C interface. Flight commands are passed straight on, getters pick
 * one field out of the navigation data, and the setup calls for owner address, pairing and SSID
 * refuse with 0 while the drone's state() is 0.
 */
#include <pellar/ardrone.hpp>
#include <pellar/camera.hpp>
#include <pellar/drone.h>

#include "device_singleton.hpp"
#include "drone_address.hpp"

#include <cstdio>

const char* const Private::DroneAddress = "192.168.1.1";

namespace {

constexpr double ConnectTimeoutSeconds = 3.0;

ARDrone* drone() { return ARDrone::instance(); }

// Each getter asks for the data anew, so x and y read by two calls may belong to different
// updates.
ARDrone::NavigationData nav() { return drone()->navigationData(); }

} // namespace

int drone_connect() { return drone()->connect(Private::DroneAddress, ConnectTimeoutSeconds) ? 1 : 0; }
void drone_disconnect() { drone()->disconnect(); }

// Versions other than 1 and 2 come out as -1.
int get_drone_version() {
    const int version = drone()->version();
    return version == 1 || version == 2 ? version : -1;
}

void drone_calibrate() { drone()->flatTrim(); }
void drone_takeoff() { drone()->takeoff(); }
void drone_land() { drone()->land(); }
void drone_hover() { drone()->hover(); }
void drone_move(float x_tilt, float y_tilt, float z_vel, float yaw_vel) {
    drone()->move(x_tilt, y_tilt, z_vel, yaw_vel);
}
void drone_clear_position() { drone()->clearPosition(); }

int get_drone_battery() { return nav().batteryLevel; }
float get_drone_pitch() { return nav().pitch; }
float get_drone_roll() { return nav().roll; }
float get_drone_yaw() { return nav().yaw; }
float get_drone_altitude() { return nav().altitude; }
float get_drone_x_velocity() { return nav().xVelocity; }
float get_drone_y_velocity() { return nav().yVelocity; }
float get_drone_z_velocity() { return nav().zVelocity; }
float get_drone_x() { return nav().x; }
float get_drone_y() { return nav().y; }
float get_drone_z() { return nav().z; }

// A null address is handed on as empty text; 1 means it was passed on.
int set_drone_mac_address(const char* address) {
    if (drone()->state() == 0) return 0;
    drone()->setOwnerAddress(address ? address : "");
    return 1;
}

// 1 says only that pair() was called, not that the drone is paired.
int drone_pair() {
    if (drone()->state() == 0) return 0;
    drone()->pair();
    return 1;
}

// The state is checked first, so with state 0 an empty name gives 0 without the message.
int set_drone_ssid(const char* ssid) {
    if (drone()->state() == 0) return 0;
    if (!ssid || ssid[0] == '\0') {
        std::fprintf(stderr, "SSID must be at least one character long!\n");
        return 0;
    }
    drone()->setSsid(ssid);
    return 1;
}

void set_drone_emergency_stop_enabled(int enabled) { drone()->setEmergencyStopEnabled(enabled != 0); }
int get_drone_emergency_stop_enabled() { return drone()->isEmergencyStopEnabled() ? 1 : 0; }

// Replaces the process's camera provider and device, whatever they were. The singleton owns the
// new provider even if opening fails. Any nonzero camera selects number 1.
int drone_camera_open(int camera) {
    return Private::DeviceSingleton::openWithProvider(new Camera::ARDroneInputProvider, camera != 0 ? 1 : 0) ? 1 : 0;
}
