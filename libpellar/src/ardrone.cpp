/*
 * Forwards drone commands to a replaceable backend, one call at a time under _mutex. A NoDrone
 * stands in until setBackend installs another, so callers need no check for a missing drone. The
 * emergency stop is made on first use and runs its own thread, which calls back into disconnect()
 * and so takes the same mutex. That is why the destructor joins it without holding the lock: a
 * join under the lock could wait forever.
 */
#include <pellar/ardrone.hpp>

#include "ardrone_emergency_stop.hpp"

namespace {

// No drone: nothing connects and nothing is ever sent.
class NoDrone : public ARDrone::Backend {
public:
    bool connect(const std::string&, double) override { return false; }
    void disconnect() override {}
    int version() override { return 0; }
    void flatTrim() override {}
    void takeoff() override {}
    void land() override {}
    void hover() override {}
    void move(float, float, float, float) override {}
    void clearPosition() override {}
    ARDrone::NavigationData navigationData() override { return {}; }
    int state() override { return 0; }
    void setOwnerAddress(const std::string&) override {}
    void pair() override {}
    void setSsid(const std::string&) override {}
    bool startVideo(int) override { return false; }
    void stopVideo() override {}
    bool nextFrame(int&, int&) override { return false; }
};

} // namespace

// Built on the first call, and shared by all callers from then on.
ARDrone* ARDrone::instance() {
    static ARDrone drone;
    return &drone;
}

ARDrone::ARDrone() : _backend(std::make_unique<NoDrone>()) {}

// The emergency-stop thread uses the drone: it is stopped and joined first.
ARDrone::~ARDrone() { _emergencyStop.reset(); }

// Hands the old backend to the caller, who then owns it. Passing null installs a NoDrone, which
// keeps _backend non-null as withBackend requires.
std::unique_ptr<ARDrone::Backend> ARDrone::setBackend(std::unique_ptr<Backend> backend) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::unique_ptr<Backend> previous = std::move(_backend);
    _backend = backend ? std::move(backend) : std::make_unique<NoDrone>();
    return previous;
}

// The lock is held for the whole of f, so a slow connect holds up every other command. The mutex
// is not recursive: a backend that calls an ARDrone method from inside its own call would
// deadlock.
template <typename F>
auto ARDrone::withBackend(F f) {
    std::lock_guard<std::mutex> lock(_mutex);
    return f(*_backend);
}

bool ARDrone::connect(const std::string& address, double timeoutSeconds) {
    return withBackend([&](Backend& b) { return b.connect(address, timeoutSeconds); });
}
void ARDrone::disconnect() {
    withBackend([](Backend& b) { b.disconnect(); });
}
int ARDrone::version() {
    return withBackend([](Backend& b) { return b.version(); });
}
void ARDrone::flatTrim() {
    withBackend([](Backend& b) { b.flatTrim(); });
}
void ARDrone::takeoff() {
    withBackend([](Backend& b) { b.takeoff(); });
}
void ARDrone::land() {
    withBackend([](Backend& b) { b.land(); });
}
void ARDrone::hover() {
    withBackend([](Backend& b) { b.hover(); });
}
void ARDrone::move(float xTilt, float yTilt, float zVelocity, float yawVelocity) {
    withBackend([&](Backend& b) { b.move(xTilt, yTilt, zVelocity, yawVelocity); });
}
void ARDrone::clearPosition() {
    withBackend([](Backend& b) { b.clearPosition(); });
}
ARDrone::NavigationData ARDrone::navigationData() {
    return withBackend([](Backend& b) { return b.navigationData(); });
}
int ARDrone::state() {
    return withBackend([](Backend& b) { return b.state(); });
}
void ARDrone::setOwnerAddress(const std::string& address) {
    withBackend([&](Backend& b) { b.setOwnerAddress(address); });
}
void ARDrone::pair() {
    withBackend([](Backend& b) { b.pair(); });
}
void ARDrone::setSsid(const std::string& ssid) {
    withBackend([&](Backend& b) { b.setSsid(ssid); });
}
bool ARDrone::startVideo(int camera) {
    return withBackend([&](Backend& b) { return b.startVideo(camera); });
}
void ARDrone::stopVideo() {
    withBackend([](Backend& b) { b.stopVideo(); });
}
bool ARDrone::nextFrame(int& width, int& height) {
    return withBackend([&](Backend& b) { return b.nextFrame(width, height); });
}

void ARDrone::setEmergencyStopEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_emergencyStop) {
        // Disabling a stop that was never created needs no thread, so nothing is made.
        if (!enabled) return;
        _emergencyStop = std::make_unique<Private::ARDroneEmergencyStop>(this);
        _emergencyStop->start();
    }
    // Disabling later only clears the flag. The thread keeps polling, and enabling again reuses it
    // instead of starting a second one.
    _emergencyStop->setEnabled(enabled);
}

bool ARDrone::isEmergencyStopEnabled() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _emergencyStop && _emergencyStop->isEnabled();
}
