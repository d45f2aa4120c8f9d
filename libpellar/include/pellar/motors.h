#ifndef PELLAR_MOTORS_H
#define PELLAR_MOTORS_H
/* Motor ports 0 to 3: power, speed and position control, position counters.
 * Every call writes co-processor registers at once; none takes a lock, so two threads must
 * not drive the same motor at the same time. Out-of-range ports write nothing. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

/* Direct power: percent -100..100 (beyond that is full power); 0 releases the motor. */
void motor(int port, int percent);
void fd(int port); /* full forward */
void bk(int port); /* full backward */
void off(int port);
void alloff(void);
void ao(void);
/* Full power against the motor's motion: holds it in place. Returns 0. */
int freeze(int port);
/* Raw power (taken as 16 bits) in direct power mode, direction unchanged. Always -1. */
int setpwm(int port, int power);
/* Not readable: always -1. */
int getpwm(int port);

/* Speed control at `velocity` ticks per unit time. Returns 0. */
int move_at_velocity(int port, int velocity);
int mav(int port, int velocity);
/* Moves to `goal_pos` at |speed|; the sign of speed is ignored. Returns 0. */
int move_to_position(int port, int speed, int goal_pos);
int mtp(int port, int speed, int goal_pos);
/* Moves by `delta_pos` from the current counter. 0, or -1 for a port outside 0..3. */
int move_relative_position(int port, int speed, int delta_pos);
int mrp(int port, int speed, int delta_pos);

/* After a 2 ms pause: 1 when the last position move has finished, 0 while it runs;
 * -1 at once for a port outside 0..3. */
int get_motor_done(int port);
/* Blocks until get_motor_done(port) is not 0. No time-out. */
void block_motor_done(int port);
void bmd(int port);

int get_motor_position_counter(int port);
int gmpc(int port);
void clear_motor_position_counter(int port);
void cmpc(int port);

void set_pid_gains(int port, short p, short i, short d, short pd, short id, short dd);

/* When the program ends in any way (return, exit, a signal, SIGKILL, a crash), every motor
 * is turned off and every servo disabled by a small watcher process, pellar-guard, started
 * with the first motor or servo command. That is the default; 0 lets the motors and servos
 * run on after the program (as does PELLAR_KEEP_MOTORS_ON_EXIT=1), 1 restores it. */
void set_stop_on_exit(int on);

PELLAR_END_DECLS

#ifdef __cplusplus
/* The co-processor cannot report gains: the six outputs are left as passed. */
void get_pid_gains(int port, short& p, short& i, short& d, short& pd, short& id, short& dd);
#endif

#endif
