#pragma once
// The robot's connection to the broker, kept up by a network thread of its own: connects with
// the last will "offline" on "<prefix>/<robot>/status", reconnects with growing pauses, and
// on every connection subscribes to the robot's commands, publishes "online" there (retained)
// and sends what waited meanwhile. publish() may be called from any thread.

#include "config.hpp"
#include "outbox.hpp"

#include <vantel/result.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

struct mosquitto;
struct mosquitto_message;

namespace vantel_mqtt {

class mqtt_link {
public:
    // Runs on the network thread with every message on the robot's command topics;
    // `retained` marks one the broker kept and replays because the bridge subscribed.
    using command_handler = std::function<void(const std::string& topic, const std::string& payload, bool retained)>;

    mqtt_link(const config& settings, const std::string& password, command_handler on_command);
    ~mqtt_link();
    mqtt_link(const mqtt_link&) = delete;
    mqtt_link& operator=(const mqtt_link&) = delete;

    // Starts the network thread; a broker that is not there yet is tried again and again.
    // Fails, starting nothing, for settings libmosquitto refuses (TLS files).
    [[nodiscard]] vantel::void_result start();
    // Publishes "offline", disconnects and ends the thread. The destructor does it too.
    void stop();
    // Sends now when connected, else queues (bounded, see outbox).
    void publish(message m);
    bool connected() const { return _connected; }

private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_message(mosquitto*, void* self, const mosquitto_message* m);
    void run();
    // One connection, from connecting to losing it; true when the broker accepted it.
    bool session();
    void say_goodbye();
    void pause(double seconds);
    void connected_now();
    // Hands queued messages to libmosquitto while it has room for them.
    void drain();
    void log_drops();

    const config& _settings;
    command_handler _on_command;
    mosquitto* _mosq = nullptr;
    std::atomic<bool> _connected{false};
    std::atomic<bool> _running{false};
    std::thread _thread;
    std::mutex _mutex; // _queue, _unacked, _wake
    std::condition_variable _wake;
    outbox _queue;
    // Message ids of QoS 1 messages libmosquitto holds unacknowledged. It keeps and resends
    // them over a reconnection, so at most a bounded number are handed to it.
    std::unordered_set<int> _unacked;
    bool _lost_logged = false;
};

} // namespace vantel_mqtt
