#ifndef PELLAR_IR_H
#define PELLAR_IR_H
/* Retired infrared functions: they only print that they are no longer supported. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

void ir_read(void);
void ir_write(void);

PELLAR_END_DECLS

#endif
