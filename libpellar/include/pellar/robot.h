#ifndef PELLAR_ROBOT_H
#define PELLAR_ROBOT_H
/* Settings and state of the robot state daemon, reached over the bus at 127.0.0.1 on the
 * gateway port ($VANTEL_PORT, default 8374).
 * The first call of any of these joins the bus (a program that never calls them never
 * does); a getter waits up to about two seconds for the first state document and returns
 * 0 when none came. A setter returns 1 once the command was handed to the bus with the
 * daemon listening, else 0. The library spins its bus node on a thread of its own: a
 * program that also runs a bus node itself must not call these functions. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

/* The daemon's cycle delay in microseconds, 0 to 1000000; the daemon refuses others. */
int set_robot_update_delay(int microseconds);
/* The battery voltage below which the daemon sounds its alarm, 0 to 20; the daemon refuses
   others. */
int set_low_volt_threshold(float volts);
/* The daemon's count of co-processor exchanges. */
unsigned int get_robot_update_count(void);
/* The sequence number of the latest robot state document. */
unsigned int get_robot_states_sequence_num(void);
int get_robot_firmware_version(void);

PELLAR_END_DECLS

#endif
