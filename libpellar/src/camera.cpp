/*
 * Carries camera calls through a Device to its input provider, which here can take frames from the
 * drone. The C functions borrow the Device from DeviceSingleton for the length of one call. A
 * camera has to be opened before camera_update can succeed, and the width and height come from the
 * provider.
 */
#include <pellar/ardrone.hpp>
#include <pellar/camera.h>
#include <pellar/camera.hpp>

#include "device_singleton.hpp"

namespace Camera {

Device::~Device() { close(); }

// With no provider, opening fails and the sizes read 0.
bool Device::open(int number) { return _inputProvider && _inputProvider->open(number); }
bool Device::isOpen() const { return _inputProvider && _inputProvider->isOpen(); }

void Device::close() {
    if (_inputProvider) _inputProvider->close();
}

bool Device::update() { return isOpen() && _inputProvider->next(); }
int Device::width() const { return _inputProvider ? _inputProvider->width() : 0; }
int Device::height() const { return _inputProvider ? _inputProvider->height() : 0; }

ARDroneInputProvider::~ARDroneInputProvider() { close(); }

bool ARDroneInputProvider::open(int number) {
    // Ends a running stream first, so reopening cannot leave the old one going.
    close();
    _open = ARDrone::instance()->startVideo(number);
    return _open;
}

void ARDroneInputProvider::close() {
    // Makes close() harmless to repeat, as open() and the destructor both rely on.
    if (!_open) return;
    ARDrone::instance()->stopVideo();
    _open = false;
}

// While closed, the stored width and height stay as they were.
bool ARDroneInputProvider::next() { return _open && ARDrone::instance()->nextFrame(_width, _height); }

} // namespace Camera

using Private::DeviceSingleton;

// The resolution is a request to the provider; the providers here deliver their own size.
int camera_open_at_res(int) {
    return DeviceSingleton::withDevice([](Camera::Device& d) { return d.open(0); }) ? 1 : 0;
}
int camera_open() { return camera_open_at_res(LOW_RES); }
int camera_update() {
    return DeviceSingleton::withDevice([](Camera::Device& d) { return d.update(); }) ? 1 : 0;
}
int get_camera_width() {
    return DeviceSingleton::withDevice([](Camera::Device& d) { return d.width(); });
}
int get_camera_height() {
    return DeviceSingleton::withDevice([](Camera::Device& d) { return d.height(); });
}
void camera_close() {
    DeviceSingleton::withDevice([](Camera::Device& d) { d.close(); });
}
