#pragma once
// Watches the side button while a drone flies: when enabled and the button is seen pressed,
// disconnects the drone and ends the process at once with status 0 (no exit handlers, no
// stream flushing). The button is sampled every 200 ms, so shorter presses can be missed.

#include <pellar/ardrone.hpp>
#include <pellar/thread.hpp>

#include <atomic>

namespace Private {

class ARDroneEmergencyStop : public Thread {
public:
    // `drone` is not owned and must outlive the thread.
    explicit ARDroneEmergencyStop(ARDrone* drone) : _drone(drone) {}
    ~ARDroneEmergencyStop() override;

    void setEnabled(bool enabled) { _enabled.store(enabled); }
    bool isEnabled() const { return _enabled.load(); }
    // Asks a running run() to return; it does within about 200 ms. (run() clears the
    // request when it begins, so a stop before that is lost; destruction never is.)
    void stop() { _stopRequested.store(true); }
    void run() override;

private:
    ARDrone* _drone;
    std::atomic<bool> _stopRequested{false};
    std::atomic<bool> _enabled{false};
    // Set once by the destructor, never cleared: ends run() however early it comes.
    std::atomic<bool> _destroying{false};
};

} // namespace Private
