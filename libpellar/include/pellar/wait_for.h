#ifndef PELLAR_WAIT_FOR_H
#define PELLAR_WAIT_FOR_H
/* Blocking waits. Each tests its condition first and returns at once when it holds;
 * otherwise it polls every 10 ms, with no time-out. Only the calling thread blocks. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

void wait_for_milliseconds(long msecs);
/* Until digital(port) reads 1 (the switch closed). */
void wait_for_touch(int port);

void wait_for_a_button(void);
void wait_for_b_button(void);
void wait_for_c_button(void);
void wait_for_x_button(void);
void wait_for_y_button(void);
void wait_for_z_button(void);
void wait_for_side_button(void);
void wait_for_any_button(void);

void wait_for_a_button_clicked(void);
void wait_for_b_button_clicked(void);
void wait_for_c_button_clicked(void);
void wait_for_x_button_clicked(void);
void wait_for_y_button_clicked(void);
void wait_for_z_button_clicked(void);
void wait_for_side_button_clicked(void);

PELLAR_END_DECLS

#endif
