#ifndef PELLAR_DRONE_H
#define PELLAR_DRONE_H
/* A quadcopter drone reached over its wireless network. Without a drone backend installed
 * (see ardrone.hpp) there is no drone: connecting fails and nothing is sent anywhere. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

/* 1 when connected to the drone at its fixed address within 3 seconds, else 0. */
int drone_connect(void);
void drone_disconnect(void);
/* 1 or 2; -1 for any other version. */
int get_drone_version(void);
void drone_calibrate(void);
void drone_takeoff(void);
void drone_land(void);
void drone_hover(void);
void drone_move(float x_tilt, float y_tilt, float z_vel, float yaw_vel);
void drone_clear_position(void);

/* Each getter reads a fresh navigation record. */
int get_drone_battery(void);
float get_drone_pitch(void);
float get_drone_roll(void);
float get_drone_yaw(void);
float get_drone_altitude(void);
float get_drone_x_velocity(void);
float get_drone_y_velocity(void);
float get_drone_z_velocity(void);
float get_drone_x(void);
float get_drone_y(void);
float get_drone_z(void);

/* Network settings: 0 when the drone cannot take them (or the SSID is empty), else 1. */
int set_drone_mac_address(const char* address);
int drone_pair(void);
int set_drone_ssid(const char* ssid);

/* When enabled, a press of the side button (checked every 200 ms) disconnects the drone
 * and ends the program at once with status 0. */
void set_drone_emergency_stop_enabled(int enabled);
int get_drone_emergency_stop_enabled(void);

/* Opens the drone's camera 1 for any non-zero `camera`, else camera 0. 1 on success. */
int drone_camera_open(int camera);

PELLAR_END_DECLS

#endif
