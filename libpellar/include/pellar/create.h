#ifndef PELLAR_CREATE_H
#define PELLAR_CREATE_H
/* The mobile robot base. This controller has no base attached: create_connect reports that
 * once on standard error and returns -1, the commands do nothing, the readers return 0. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

/* 0 when connected, -1 when no base is available. */
int create_connect(void);
void create_disconnect(void);
void create_start(void);
void create_stop(void);
void create_spin_CW(int speed);
void create_spin_CCW(int speed);
int get_create_distance(void);
int get_create_total_angle(void);

PELLAR_END_DECLS

#endif
