/*
 * Gives C callers mutexes and threads as handles. A create call allocates the object, the matching
 * destroy call deletes it, and the handle is valid only in between. The other calls cast the
 * handle back and forward to the object.
 */
#include <pellar/thread.h>

#include "function_thread.hpp"

namespace {

// Handles are the objects' pointers under another type.
mutex mutexStruct(Mutex* object) { return reinterpret_cast<mutex>(object); }
// The cast checks nothing, so only a handle made by mutexStruct() may come in.
Mutex* mutexObject(mutex handle) { return reinterpret_cast<Mutex*>(handle); }
thread threadStruct(FunctionThread* object) { return reinterpret_cast<thread>(object); }
FunctionThread* threadObject(thread handle) { return reinterpret_cast<FunctionThread*>(handle); }

} // namespace

mutex mutex_create() { return mutexStruct(new Mutex); }
void mutex_lock(mutex m) { mutexObject(m)->lock(); }
int mutex_trylock(mutex m) { return mutexObject(m)->tryLock() ? 1 : 0; }
void mutex_unlock(mutex m) { mutexObject(m)->unlock(); }
void mutex_destroy(mutex m) { delete mutexObject(m); }

thread thread_create(void (*func)(void)) { return threadStruct(new FunctionThread(func)); }
void thread_start(thread t) { threadObject(t)->start(); }
void thread_wait(thread t) { threadObject(t)->join(); }
void thread_destroy(thread t) { delete threadObject(t); }
