#ifndef PELLAR_CAMERA_H
#define PELLAR_CAMERA_H
/* The camera device. Without an input provider (for example the drone's, drone.h) there is
 * no camera: opening returns 0 and the size is 0 x 0. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

enum camera_resolution { LOW_RES = 0, MED_RES = 1, HIGH_RES = 2 };

/* 1 when the camera opened, else 0. */
int camera_open_at_res(int resolution);
int camera_open(void);
/* Fetches the next frame; 1 when one came, else 0. */
int camera_update(void);
int get_camera_width(void);
int get_camera_height(void);
void camera_close(void);

PELLAR_END_DECLS

#endif
