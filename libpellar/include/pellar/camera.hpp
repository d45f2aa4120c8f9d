#pragma once
// The camera: a device over an input provider that delivers frames.

namespace Camera {

class InputProvider {
public:
    virtual ~InputProvider() = default;
    // Opens camera 0 or 1; true on success.
    virtual bool open(int number) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Fetches the next frame; false when none came.
    virtual bool next() = 0;
    // Size of the last frame; 0 before the first.
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// Reads frames from an input provider it does not own. A null provider is a camera that
// is not there: open() fails and the size is 0 x 0.
class Device {
public:
    explicit Device(InputProvider* inputProvider) : _inputProvider(inputProvider) {}
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool open(int number);
    bool isOpen() const;
    void close();
    bool update();
    int width() const;
    int height() const;
    InputProvider* inputProvider() const { return _inputProvider; }

private:
    InputProvider* _inputProvider;
};

// The drone's video (see ardrone.hpp) as an input provider.
class ARDroneInputProvider : public InputProvider {
public:
    ~ARDroneInputProvider() override;
    bool open(int number) override;
    bool isOpen() const override { return _open; }
    void close() override;
    bool next() override;
    int width() const override { return _width; }
    int height() const override { return _height; }

private:
    bool _open = false;
    int _width = 0;
    int _height = 0;
};

} // namespace Camera
