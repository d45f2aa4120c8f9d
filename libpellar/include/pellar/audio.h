#ifndef PELLAR_AUDIO_H
#define PELLAR_AUDIO_H

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

/* Sounds a short beep (the terminal bell on standard error) and returns after it. */
void beep(void);

PELLAR_END_DECLS

#endif
