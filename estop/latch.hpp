#pragma once
// The emergency stop's latch: engaged by a press, released only by a reset while the button
// is up. Kept in a state file (estop_state_file), so a restarted monitor is still engaged.
// The monitor's thread engages it, the bus thread resets it; each call holds the lock.

#include <torbank/estop_state_file.hpp>

#include <cstdint>
#include <mutex>
#include <string>

class latch {
public:
    enum class reset_outcome { released, refused_held, was_released };

    // Reads the state file; an engaged file is said once on the error stream.
    explicit latch(std::string path);

    // Engages at `since` (seconds since the Unix epoch); an engaged latch keeps its time.
    void engage(double since);
    // Releases unless `held`.
    reset_outcome reset(bool held);
    estop_state_file::latch state() const;
    // Counts the changes, for the bus thread to tell a change from its last publication.
    uint64_t version() const;

private:
    void save();

    const std::string _path;
    mutable std::mutex _mutex;
    estop_state_file::latch _state;
    uint64_t _version = 0;
};
