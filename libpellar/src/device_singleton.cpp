#include "device_singleton.hpp"

namespace Private {

Camera::InputProvider* DeviceSingleton::s_inputProvider = nullptr;
Camera::Device* DeviceSingleton::s_device = nullptr;

void DeviceSingleton::setInputProvider(Camera::InputProvider* provider) {
    // The device closes through the provider, so it goes first.
    delete s_device;
    s_device = nullptr;
    delete s_inputProvider;
    s_inputProvider = provider;
}

Camera::Device* DeviceSingleton::instance() {
    if (!s_device) s_device = new Camera::Device(s_inputProvider);
    return s_device;
}

} // namespace Private
