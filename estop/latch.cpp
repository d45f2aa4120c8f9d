/*
 * Keeps the emergency stop's state under a mutex and mirrors it to the state file. Each real
 * change raises the version and is saved before the lock is released, so the file is written in
 * the order of the changes.
 */
#include "latch.hpp"

#include <vantel/log.hpp>

#include <cstring>

latch::latch(std::string path) : _path(std::move(path)), _state(estop_state_file::read(_path)) {
    if (_state.engaged) vantel::log::warning("The emergency stop is engaged (" + _path + "); it holds until a reset");
}

void latch::engage(double since) {
    std::lock_guard<std::mutex> hold(_mutex);
    // A repeated press changes neither the version nor the file.
    if (_state.engaged) return;
    _state = {true, since};
    ++_version;
    save();
}

latch::reset_outcome latch::reset(bool held) {
    std::lock_guard<std::mutex> hold(_mutex);
    // Tested before the button, so a reset with nothing engaged is not reported as refused.
    if (!_state.engaged) return reset_outcome::was_released;
    if (held) return reset_outcome::refused_held;
    _state = {};
    ++_version;
    save();
    return reset_outcome::released;
}

estop_state_file::latch latch::state() const {
    std::lock_guard<std::mutex> hold(_mutex);
    return _state;
}

uint64_t latch::version() const {
    std::lock_guard<std::mutex> hold(_mutex);
    return _version;
}

// The latch holds in memory and on the bus all the same; only a restart would forget it.
void latch::save() {
    if (!estop_state_file::write(_path, _state))
        vantel::log::error("Could not write " + _path + " (" + std::strerror(errno)
                           + "); a restarted monitor would not know the emergency stop's state");
}
