#include "ardrone_emergency_stop.hpp"

#include <pellar/button.hpp>
#include <pellar/util.h>

#include <cstdlib>

namespace Private {

ARDroneEmergencyStop::~ARDroneEmergencyStop() {
    m_destroying.store(true);
    join();
}

void ARDroneEmergencyStop::run() {
    m_stopRequested.store(false);
    while (!m_stopRequested.load() && !m_destroying.load()) {
        msleep(200);
        if (m_enabled.load() && Button::Side->isPressed()) {
            m_drone->disconnect();
            std::_Exit(0);
        }
    }
}

} // namespace Private
