#ifndef PELLAR_DIGITAL_H
#define PELLAR_DIGITAL_H
/* Digital ports 0 to 15 (port numbers are taken as 8 bits). Inputs are active low: a
 * closed switch pulls the line to 0, which digital() reports as 1. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

int digital(int port);           /* 1 when the line is low */
int get_digital_value(int port); /* the line level as read */
void set_digital_value(int port, int value);
void set_digital_output(int port, int output);
int get_digital_output(int port);
void set_digital_pullup(int port, int enabled);
int get_digital_pullup(int port);

PELLAR_END_DECLS

#endif
