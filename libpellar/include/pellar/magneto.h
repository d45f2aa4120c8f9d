#ifndef PELLAR_MAGNETO_H
#define PELLAR_MAGNETO_H
/* Magnetometer axes, raw signed 16-bit readings. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

signed short magneto_x(void);
signed short magneto_y(void);
signed short magneto_z(void);
/* 0: the sensor needs no calibration. */
int magneto_calibrate(void);

PELLAR_END_DECLS

#endif
