#pragma once
// The process's quadcopter drone. All flying, navigation and network settings go through a
// replaceable backend. The built-in backend has no drone: it never connects, reports
// version 0 and state 0, and sends nothing anywhere.

#include <memory>
#include <mutex>
#include <string>

namespace Private {
class ARDroneEmergencyStop;
}

class ARDrone {
public:
    struct NavigationData {
        int batteryLevel;
        float pitch, roll, yaw, altitude;
        float xVelocity, yVelocity, zVelocity;
        float x, y, z;
    };

    // Everything that reaches the drone. Called with the drone's lock held, from the
    // program's threads and from the emergency-stop thread.
    class Backend {
    public:
        virtual ~Backend() = default;
        // Whether a connection to `address` was made within `timeoutSeconds`.
        virtual bool connect(const std::string& address, double timeoutSeconds) = 0;
        virtual void disconnect() = 0;
        virtual int version() = 0;
        virtual void flatTrim() = 0;
        virtual void takeoff() = 0;
        virtual void land() = 0;
        virtual void hover() = 0;
        virtual void move(float xTilt, float yTilt, float zVelocity, float yawVelocity) = 0;
        virtual void clearPosition() = 0;
        virtual NavigationData navigationData() = 0;
        // 0 while the drone cannot take network settings.
        virtual int state() = 0;
        virtual void setOwnerAddress(const std::string& address) = 0;
        virtual void pair() = 0;
        virtual void setSsid(const std::string& ssid) = 0;
        // Video of camera 0 or 1; false when it cannot be had.
        virtual bool startVideo(int camera) = 0;
        virtual void stopVideo() = 0;
        // Fetches the next video frame; false when none came. Size of the last frame.
        virtual bool nextFrame(int& width, int& height) = 0;
    };

    static ARDrone* instance();
    ~ARDrone();
    ARDrone(const ARDrone&) = delete;
    ARDrone& operator=(const ARDrone&) = delete;

    // Replaces the backend (null restores the built-in one) and returns the previous one.
    std::unique_ptr<Backend> setBackend(std::unique_ptr<Backend> backend);

    bool connect(const std::string& address, double timeoutSeconds);
    void disconnect();
    int version();
    void flatTrim();
    void takeoff();
    void land();
    void hover();
    void move(float xTilt, float yTilt, float zVelocity, float yawVelocity);
    void clearPosition();
    NavigationData navigationData();
    int state();
    void setOwnerAddress(const std::string& address);
    void pair();
    void setSsid(const std::string& ssid);
    bool startVideo(int camera);
    void stopVideo();
    bool nextFrame(int& width, int& height);

    // The emergency-stop thread starts when it is first enabled and runs until the drone
    // is destroyed at process exit.
    void setEmergencyStopEnabled(bool enabled);
    bool isEmergencyStopEnabled() const;

private:
    ARDrone();
    template <typename F>
    auto withBackend(F f);

    mutable std::mutex _mutex;
    std::unique_ptr<Backend> _backend;
    std::unique_ptr<Private::ARDroneEmergencyStop> _emergencyStop;
};
