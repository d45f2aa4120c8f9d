#ifndef PELLAR_THREAD_H
#define PELLAR_THREAD_H
/* Threads that run a function of the program, and mutexes. Handles are owned by the
 * program from *_create to *_destroy. */

#include <pellar/export.h>

PELLAR_BEGIN_DECLS

typedef struct pellar_mutex_handle* mutex;
typedef struct pellar_thread_handle* thread;

mutex mutex_create(void);
void mutex_lock(mutex m);
/* Never blocks: 1 when the mutex was taken, 0 when another holder has it. */
int mutex_trylock(mutex m);
void mutex_unlock(mutex m);
/* A null handle is ignored. The mutex must not be held. */
void mutex_destroy(mutex m);

/* The function does not run until thread_start. */
thread thread_create(void (*func)(void));
void thread_start(thread t);
/* Blocks until the thread's function has returned. */
void thread_wait(thread t);
/* A null handle is ignored. Call thread_wait first on a started thread: destroying waits
 * for a thread that still runs. */
void thread_destroy(thread t);

PELLAR_END_DECLS

#endif
