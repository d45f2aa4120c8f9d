/*
 * Keeps one camera device, built on demand over the current provider. The public calls take _mutex
 * and then use the private helpers; the mutex is not recursive, so a helper must not call back
 * into a public method.
 */
#include "device_singleton.hpp"

namespace Private {

std::mutex DeviceSingleton::_mutex;
Camera::InputProvider* DeviceSingleton::_inputProvider = nullptr;
Camera::Device* DeviceSingleton::_device = nullptr;

void DeviceSingleton::replaceProvider(Camera::InputProvider* provider) {
    // The device closes through the provider, so it goes first.
    delete _device;
    // Pointers handed out earlier by instance() are invalid from here on.
    _device = nullptr;
    delete _inputProvider;
    _inputProvider = provider;
}

Camera::Device* DeviceSingleton::current() {
    if (!_device) _device = new Camera::Device(_inputProvider);
    return _device;
}

void DeviceSingleton::setInputProvider(Camera::InputProvider* provider) {
    std::lock_guard<std::mutex> hold(_mutex);
    replaceProvider(provider);
}

Camera::Device* DeviceSingleton::instance() {
    std::lock_guard<std::mutex> hold(_mutex);
    return current();
}

bool DeviceSingleton::openWithProvider(Camera::InputProvider* provider, int number) {
    std::lock_guard<std::mutex> hold(_mutex);
    replaceProvider(provider);
    return current()->open(number);
}

} // namespace Private
