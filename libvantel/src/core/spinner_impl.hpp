#pragma once
// The process-wide spinner: runs one spin_update() of every enrolled spinett per pass, in
// enrolment order. It never owns or deletes a spinett. Passes, enrolment and withdrawal must
// come from one thread at a time. wait_for_work() may run on another thread than enrolment
// (a program that spins on a thread of its own): it asks no spinett anything, but uses what
// the last pass found, under the spinner's own lock.

#include "core/pass_end_hook.hpp"
#include "core/readiness_set.hpp"

#include <vantel/result.hpp>

#include <chrono>
#include <mutex>
#include <vector>

namespace vantel {

class spinett;

class spinner_impl {
public:
    static spinner_impl& ref() { return _singleton; }

    // Queues `s` for the active list; it joins at the end of the next pass. Always succeeds.
    void_result register_spinett(spinett* s);
    // Leaves an empty slot wherever `s` is active and drops it from the pending list, so a
    // pass in progress never calls it again. Always succeeds.
    void_result unregister_spinett(spinett* s);
    // One pass: spins the active list as it stood at the start, returning the first failure
    // at once; then activates the pending spinetts and removes one empty slot.
    void_result spin_once();
    // Returns at once while a spinett waits for its first pass (pending, or activated by
    // the last one); otherwise sleeps until the work signal rings, a wait_fd() is readable, a
    // due() time comes or `max_wait` has passed, with the descriptors and times the spinetts
    // gave at the end of the last pass, and notes which descriptors are readable.
    bool wait_for_work(std::chrono::microseconds max_wait);
    // Whether `fd`, one of the wait_fd()s, may be readable in this pass, as the wait before
    // it found (or, with no wait since the last pass, a look at its start). Spinning thread only.
    bool readable(int fd) const;
    // Whether a pass runs on the calling thread.
    static bool in_pass();
    // `h` is called when each pass ends, until forgotten. Spinning thread.
    void at_pass_end(pass_end_hook* h);
    void forget_pass_end(pass_end_hook* h);
    // Slots of the active list, empty ones included.
    size_t slot_count() const { return _active.size(); }

private:
    spinner_impl();
    spinner_impl(const spinner_impl&) = delete;
    spinner_impl& operator=(const spinner_impl&) = delete;

    struct pass_scope;
    void remove_first_empty_slot();
    // Takes what the last wait saw readable for the pass now starting, or looks now.
    void take_readiness();
    // One wait in the readiness set, holding _wait_lock; takes a ring it saw.
    bool wait_in_set(std::chrono::microseconds timeout, std::vector<int>* ready);
    // What the active spinetts wait on, asked at the end of a pass; under _lock.
    void note_waits();

    static spinner_impl _singleton;

    std::mutex _lock; // _pending, and what wait_for_work() waits on
    std::vector<spinett*> _pending;
    std::vector<spinett*> _active; // nullptr marks a withdrawn spinett's slot
    bool _unspun = false;          // the last pass activated spinetts that no pass has spun yet
    std::vector<readiness_set::entry> _wait_entries;
    std::vector<readiness_set::entry> _noted_entries; // what note_waits() collects in, kept for its room
    bool _entries_changed = false;
    std::mutex _wait_lock; // the readiness set and _seen: one waiter at a time
    readiness_set _set;
    std::vector<int> _seen; // what the wait in progress sees readable
    // What the last wait saw readable (sorted), for the next pass, which takes it over.
    std::vector<int> _wait_ready;
    bool _wait_known = false;
    std::vector<int> _pass_ready; // spinning thread only
    bool _pass_known = false;
    std::vector<pass_end_hook*> _pass_end; // under _lock
    std::vector<pass_end_hook*> _ending;   // the hooks the ending pass calls; spinning thread only
    std::chrono::steady_clock::time_point _due = std::chrono::steady_clock::time_point::max();
};

} // namespace vantel
