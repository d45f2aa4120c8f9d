#include <pellar/ardrone.hpp>
#include <pellar/camera.h>
#include <pellar/camera.hpp>

#include "device_singleton.hpp"

namespace Camera {

Device::~Device() { close(); }

bool Device::open(int number) { return m_inputProvider && m_inputProvider->open(number); }
bool Device::isOpen() const { return m_inputProvider && m_inputProvider->isOpen(); }

void Device::close() {
    if (m_inputProvider) m_inputProvider->close();
}

bool Device::update() { return isOpen() && m_inputProvider->next(); }
int Device::width() const { return m_inputProvider ? m_inputProvider->width() : 0; }
int Device::height() const { return m_inputProvider ? m_inputProvider->height() : 0; }

ARDroneInputProvider::~ARDroneInputProvider() { close(); }

bool ARDroneInputProvider::open(int number) {
    close();
    m_open = ARDrone::instance()->startVideo(number);
    return m_open;
}

void ARDroneInputProvider::close() {
    if (!m_open) return;
    ARDrone::instance()->stopVideo();
    m_open = false;
}

bool ARDroneInputProvider::next() { return m_open && ARDrone::instance()->nextFrame(m_width, m_height); }

} // namespace Camera

namespace {
Camera::Device* device() { return Private::DeviceSingleton::instance(); }
} // namespace

// The resolution is a request to the provider; the providers here deliver their own size.
int camera_open_at_res(int) { return device()->open(0) ? 1 : 0; }
int camera_open() { return camera_open_at_res(LOW_RES); }
int camera_update() { return device()->update() ? 1 : 0; }
int get_camera_width() { return device()->width(); }
int get_camera_height() { return device()->height(); }
void camera_close() { device()->close(); }
