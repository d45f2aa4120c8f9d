#ifndef PELLAR_SERVO_H
#define PELLAR_SERVO_H
/* Servo ports 0 to 3, positions 0 to 1023 (pulse 600 to 2400 microseconds). */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

void enable_servo(int port);
void disable_servo(int port);
void enable_servos(void);
void disable_servos(void);
void set_servo_enabled(int port, int enabled);
int get_servo_enabled(int port);
/* The position is taken as 16 bits and clamped to 1023. */
void set_servo_position(int port, int position);
/* 0..1023, possibly one below what was set; 65535 for a port outside 0..3. */
int get_servo_position(int port);

PELLAR_END_DECLS

#endif
