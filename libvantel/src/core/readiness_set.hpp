#pragma once
// The descriptors the spinning thread sleeps on, kept in one epoll set, so that a wait costs
// the same with one link as with hundreds and tells only what is ready. Entries are keyed by
// descriptor and owner: a closed file leaves the set by itself, and its number reused by
// another owner's new socket is registered anew. Used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantel {

class readiness_set {
public:
    // A descriptor to watch for readability and the serial of the spinett it belongs to.
    using entry = std::pair<int, uint64_t>;

    // `signal_fd` stays in the set for good (the work signal).
    explicit readiness_set(int signal_fd);
    ~readiness_set();
    readiness_set(const readiness_set&) = delete;
    readiness_set& operator=(const readiness_set&) = delete;

    // Makes the set hold what `watched` lists (descriptors -1 are left out).
    void assign(std::vector<entry> watched);
    // Waits up to `timeout` (no bound when it is a year or more) for readiness; `ready` gets
    // the watched descriptors found readable, sorted, and `signalled` whether the signal was.
    // True when anything was ready or the wait was interrupted.
    bool wait(std::chrono::microseconds timeout, std::vector<int>* ready, bool* signalled);

private:
    int _epoll;
    int _signal_fd;
    std::vector<entry> _registered; // sorted
};

} // namespace vantel
