/*
 * Runs run() on a std::thread, which can start again only after join().
 */
#include <pellar/thread.hpp>

Thread::~Thread() { join(); }

void Thread::start() {
    if (_thread.joinable()) return;
    _thread = std::thread([this] { run(); });
}

void Thread::join() {
    if (_thread.joinable()) _thread.join();
}
