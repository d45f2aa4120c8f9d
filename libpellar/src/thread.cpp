#include <pellar/thread.hpp>

Thread::~Thread() { join(); }

void Thread::start() {
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { run(); });
}

void Thread::join() {
    if (m_thread.joinable()) m_thread.join();
}
