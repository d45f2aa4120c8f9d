#ifndef PELLAR_GYRO_H
#define PELLAR_GYRO_H
/* Gyroscope axes, raw signed 16-bit readings. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

signed short gyro_x(void);
signed short gyro_y(void);
signed short gyro_z(void);
/* 0: the sensor needs no calibration. */
int gyro_calibrate(void);

PELLAR_END_DECLS

#endif
