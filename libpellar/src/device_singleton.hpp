#pragma once
// Holds the process's camera device and the input provider that feeds it. Safe from any
// thread: the C camera functions reach the device only through withDevice(), under one lock.

#include <pellar/camera.hpp>

#include <mutex>

namespace Private {

class DeviceSingleton {
public:
    // Takes ownership of `provider` (may be null); deletes the previous provider and the
    // current device, so the next instance() is a fresh device over the new provider.
    static void setInputProvider(Camera::InputProvider* provider);
    // The current device, made over the current provider when there is none.
    static Camera::Device* instance();
    // Calls use(device) on the current device with the camera's lock held.
    template <typename Use>
    static auto withDevice(Use use) {
        std::lock_guard<std::mutex> hold(_mutex);
        return use(*current());
    }
    // setInputProvider(provider), then opens camera `number` of the fresh device, as one step.
    static bool openWithProvider(Camera::InputProvider* provider, int number);

private:
    static void replaceProvider(Camera::InputProvider* provider); // _mutex held
    static Camera::Device* current();                             // _mutex held

    static std::mutex _mutex;
    static Camera::InputProvider* _inputProvider;
    static Camera::Device* _device;
};

} // namespace Private
