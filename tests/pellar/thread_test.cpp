// Thread and mutex handles.

#include <pellar/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Drives thread and mutex handles through creation, use and destruction. The functions given to
// thread_create take no arguments, so they report to the test bodies through atomics at file level
// and work on one shared mutex handle. Tests that count runs reset the counter first.
std::atomic<int> g_runs{0};
void countRun() { ++g_runs; }

mutex g_shared = nullptr;
std::atomic<int> g_trylockResult{-1};
void tryTheSharedMutex() { g_trylockResult = mutex_trylock(g_shared); }

// Takes the shared mutex and holds it until the main thread has tried it too.
std::atomic<int> g_phase{0};
void holdWhileMainTries() {
    g_trylockResult = mutex_trylock(g_shared);
    // The result is stored before the phase changes, so a main thread that sees phase 1 also sees
    // this thread's result.
    g_phase = 1;
    while (g_phase != 2) std::this_thread::yield();
    if (g_trylockResult == 1) mutex_unlock(g_shared);
}

TEST(mutex_handles, trylock_fails_at_once_while_another_thread_holds_the_mutex) {
    g_shared = mutex_create();
    mutex_lock(g_shared);
    thread other = thread_create(tryTheSharedMutex);
    thread_start(other);
    thread_wait(other);
    thread_destroy(other);
    // The variable starts at -1, so 0 also proves that the other thread's function ran.
    EXPECT_EQ(g_trylockResult, 0);
    mutex_unlock(g_shared);

    thread holder = thread_create(holdWhileMainTries);
    thread_start(holder);
    while (g_phase != 1) std::this_thread::yield();
    EXPECT_EQ(g_trylockResult, 1) << "a free mutex is taken";
    EXPECT_EQ(mutex_trylock(g_shared), 0) << "and then held";
    // Main's own trylock has to come before this line, because the holder may unlock as soon as it
    // sees phase 2.
    g_phase = 2;
    thread_wait(holder);
    thread_destroy(holder);
    EXPECT_EQ(mutex_trylock(g_shared), 1);
    mutex_unlock(g_shared);
    mutex_destroy(g_shared);
}

TEST(thread_handles, a_started_thread_runs_its_function_once) {
    g_runs = 0;
    thread t = thread_create(countRun);
    EXPECT_EQ(g_runs, 0) << "nothing runs before thread_start";
    thread_start(t);
    thread_wait(t);
    EXPECT_EQ(g_runs, 1);
    // Waiting again on a finished thread must return and must not run the function a second time.
    thread_wait(t);
    thread_destroy(t);
    EXPECT_EQ(g_runs, 1);
}

TEST(thread_handles, destroy_releases_an_unstarted_thread_unrun_and_ignores_null_handles) {
    g_runs = 0;
    thread_destroy(thread_create(countRun));
    mutex_destroy(nullptr);
    thread_destroy(nullptr);
    EXPECT_EQ(g_runs, 0);
}

} // namespace
