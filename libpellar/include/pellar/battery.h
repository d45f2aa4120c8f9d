#ifndef PELLAR_BATTERY_H
#define PELLAR_BATTERY_H
/* The battery, as the robot state daemon reports it over the bus (see robot.h). */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

/* Battery voltage in volts; 0 when no robot state is available. */
float power_level(void);
/* Always 0: the board cannot sense charging. */
int battery_charging(void);

PELLAR_END_DECLS

#endif
