#include "device_singleton.hpp"

namespace Private {

Camera::InputProvider* DeviceSingleton::_inputProvider = nullptr;
Camera::Device* DeviceSingleton::_device = nullptr;

void DeviceSingleton::setInputProvider(Camera::InputProvider* provider) {
    // The device closes through the provider, so it goes first.
    delete _device;
    _device = nullptr;
    delete _inputProvider;
    _inputProvider = provider;
}

Camera::Device* DeviceSingleton::instance() {
    if (!_device) _device = new Camera::Device(_inputProvider);
    return _device;
}

} // namespace Private
