/*
 * Polls the side button on its own thread until a flag ends the loop. The destructor joins here
 * because run() still uses this object's members.
 */
#include "ardrone_emergency_stop.hpp"

#include <pellar/button.hpp>
#include <pellar/util.h>

#include <cstdlib>

namespace Private {

ARDroneEmergencyStop::~ARDroneEmergencyStop() {
    _destroying.store(true);
    join();
}

void ARDroneEmergencyStop::run() {
    _stopRequested.store(false);
    while (!_stopRequested.load() && !_destroying.load()) {
        msleep(200);
        if (_enabled.load() && Button::Side->isPressed()) {
            _drone->disconnect();
            std::_Exit(0);
        }
    }
}

} // namespace Private
