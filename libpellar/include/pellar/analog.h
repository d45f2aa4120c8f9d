#ifndef PELLAR_ANALOG_H
#define PELLAR_ANALOG_H
/* Analog ports 0 to 5 (port numbers are taken as 8 bits). The readers with a width switch
 * the port's pull-up on before reading; analog_et switches it off. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

int analog(int port);    /* 0..4095, pull-up on */
int analog8(int port);   /* 0..255, pull-up on */
int analog10(int port);  /* 0..1023, pull-up on */
int analog12(int port);  /* 0..4095, pull-up on */
int analog_et(int port); /* 0..4095, pull-up off */
void set_analog_pullup(int port, int enabled);
int get_analog_pullup(int port);

PELLAR_END_DECLS

#endif
