#ifndef PELLAR_ACCEL_H
#define PELLAR_ACCEL_H
/* Accelerometer axes, raw signed 16-bit readings. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

signed short accel_x(void);
signed short accel_y(void);
signed short accel_z(void);
/* 0: the sensor needs no calibration. */
int accel_calibrate(void);

PELLAR_END_DECLS

#endif
