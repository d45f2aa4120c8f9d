#ifndef PELLAR_UTIL_H
#define PELLAR_UTIL_H

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

/* Suspends the calling thread for at least `msecs` milliseconds; 0 or less returns at once.
 * Off the robot, PELLAR_MSLEEP_SCALE (a positive factor read once, e.g. 0.01) scales every
 * sleep so that programs can be run fast against the simulator. */
void msleep(long msecs);
/* Prints "Warning: <name> not yet implemented." on standard output. */
void nyi(const char* name);

PELLAR_END_DECLS

#endif
