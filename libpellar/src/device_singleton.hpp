#pragma once
// Holds the process's camera device and the input provider that feeds it. Not thread-safe:
// the camera is used from one thread.

#include <pellar/camera.hpp>

namespace Private {

class DeviceSingleton {
public:
    // Takes ownership of `provider` (may be null); deletes the previous provider and the
    // current device, so the next instance() is a fresh device over the new provider.
    static void setInputProvider(Camera::InputProvider* provider);
    // The current device, made over the current provider when there is none.
    static Camera::Device* instance();

private:
    static Camera::InputProvider* _inputProvider;
    static Camera::Device* _device;
};

} // namespace Private
