#pragma once
// A thread object that runs its run() once, and a plain mutex.

#include <mutex>
#include <thread>

class Thread {
public:
    Thread() = default;
    // Waits for a thread that still runs: a derived object must outlive its run().
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a new thread that calls run(). Starting a started thread does nothing.
    void start();
    // Returns once run() has returned; at once when the thread was never started.
    void join();
    virtual void run() = 0;

private:
    std::thread _thread;
};

class Mutex {
public:
    void lock() { _mutex.lock(); }
    void unlock() { _mutex.unlock(); }
    // Never blocks; true when the lock was taken.
    bool tryLock() { return _mutex.try_lock(); }

private:
    std::mutex _mutex;
};
