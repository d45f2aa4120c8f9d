#pragma once
// Adapts a C function without arguments to Thread.

#include <pellar/thread.hpp>

class FunctionThread : public Thread {
public:
    using Function = void (*)();
    explicit FunctionThread(Function function) : _function(function) {}
    // Joins here, while run()'s object is still whole.
    ~FunctionThread() override { join(); }
    void run() override { _function(); }

private:
    Function _function;
};
