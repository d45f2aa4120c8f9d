#pragma once
// The library's one bus node, made on the first call of a daemon function: it joins the
// gateway at 127.0.0.1 (port VANTEL_PORT, default 8374), follows the robot state daemon's
// state documents and carries its settings commands. The node is spun on a thread of its own, which alone touches it
// after construction; callers only exchange values with that thread under a lock.

#include <vantel/vantel.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Private {

struct RobotState {
    bool received = false; // false: no state document has come (the other values are 0)
    int64_t updateCount = 0;
    int64_t sequence = 0;
    int32_t firmwareVersion = 0;
    double batteryVolts = 0;
};

class RobotStateClient {
public:
    // Built on first use (thread-safe); a gateway that cannot be joined is reported once on
    // the error stream, and the client then answers with empty states and failed sends.
    static RobotStateClient* instance();
    ~RobotStateClient();
    RobotStateClient(const RobotStateClient&) = delete;
    RobotStateClient& operator=(const RobotStateClient&) = delete;

    // The latest state; before the first document has come, waits for it until about two
    // seconds after the client was made.
    RobotState state();
    // Publishes `settings` on the daemon's settings topic once the daemon is subscribed;
    // false when it is not within two seconds or the bus is not joined. Takes ownership.
    bool sendSettings(bson_t* settings);

private:
    struct Send {
        vantel::bson document;
        std::chrono::steady_clock::time_point deadline;
        bool done = false;
        bool sent = false;
    };

    RobotStateClient();
    void onState(const vantel::bson& document);
    void spinLoop();
    void serviceSends();
    std::chrono::microseconds untilSendExpires();

    const std::chrono::steady_clock::time_point _firstStateDeadline;
    std::shared_ptr<vantel::node> _node;
    std::shared_ptr<vantel::subscriber> _stateSubscriber;
    std::shared_ptr<vantel::publisher> _settingsPublisher;
    bool _joined = false;

    std::mutex _mutex;
    std::condition_variable _changed;
    RobotState _state;
    std::deque<std::shared_ptr<Send>> _sends;

    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

} // namespace Private
