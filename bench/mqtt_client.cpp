/*
 * Implements the benchmark's bus_client interface for MQTT on top of libmosquitto. The library's
 * network thread stamps and copies each incoming message into an inbox, and poll hands the inbox
 * to on_message on the caller's thread. One mutex and one condition variable cover both the inbox
 * and the subscription acknowledgement. Callbacks are registered before the network thread starts,
 * and that thread is stopped before the client is destroyed.
 */
#include "client.hpp"
#include "clock.hpp"

#include <mosquitto.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace bench {

// libmosquitto as its users run it: the library's network thread, QoS 0, TCP_NODELAY on.
class mqtt_client : public bus_client {
public:
    explicit mqtt_client(uint16_t port) {
        static std::once_flag init;
        // The library's setup is global to the process, so it runs once however many clients are
        // created.
        std::call_once(init, [] { mosquitto_lib_init(); });
        _m = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(_m, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(_m, [](mosquitto*, void* self, const mosquitto_message* msg) {
            static_cast<mqtt_client*>(self)->received(msg);
        });
        mosquitto_subscribe_callback_set(_m, [](mosquitto*, void* self, int, int, const int*) {
            auto* client = static_cast<mqtt_client*>(self);
            // The flag is set under the lock so that subscribe cannot miss the wake between
            // testing it and going to sleep.
            std::lock_guard<std::mutex> lock(client->_mutex);
            client->_subscribed = true;
            client->_arrived.notify_all();
        });
        // BENCH_MQTT_SOCKET names the broker's Unix-socket listener (port 0 tells the library so).
        const char* local = std::getenv("BENCH_MQTT_SOCKET");
        if (mosquitto_connect(_m, local != nullptr ? local : "127.0.0.1", local != nullptr ? 0 : port, 60)
            != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("mqtt connect failed");
        mosquitto_loop_start(_m);
    }
    // The disconnect lets the network thread finish, loop_stop waits for it, and only then is the
    // handle freed; in another order a callback could still reach this object.
    ~mqtt_client() override {
        mosquitto_disconnect(_m);
        mosquitto_loop_stop(_m, false);
        mosquitto_destroy(_m);
    }

    void subscribe(const std::string& topic) override {
        mosquitto_subscribe(_m, nullptr, topic.c_str(), 0);
        // Ready only once the broker has acknowledged the subscription.
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate also covers an acknowledgement that arrived before the wait began. After 5
        // s the call returns without one and reports no error.
        _arrived.wait_for(lock, std::chrono::seconds(5), [this] { return _subscribed; });
    }
    // MQTT does not tell a publisher who is subscribed, so there is nothing to wait for; callers
    // must have their subscribers ready beforehand.
    bool wait_for_subscribers(const std::string&, unsigned, std::chrono::milliseconds) override { return true; }
    void publish(const std::string& topic, const std::vector<uint8_t>& payload, bool) override {
        mosquitto_publish(_m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
    }
    // Waits at most budget for a first message, then delivers everything queued, in order of
    // arrival; if nothing came, no handler is called.
    void poll(std::chrono::microseconds budget) override {
        std::vector<message> batch;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _arrived.wait_for(lock, budget, [this] { return !_inbox.empty(); });
            // Swapping empties the inbox in one short step, so the handlers below run without the
            // lock and do not hold up the network thread.
            batch.swap(_inbox);
        }
        for (const auto& m : batch)
            if (on_message) on_message(m.bytes.data(), m.bytes.size(), m.arrived_ns);
    }
    void flush(std::chrono::milliseconds timeout) override {
        // QoS 0 keeps no count of unsent messages; give the network thread time to write.
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(200)));
    }

private:
    struct message {
        std::vector<uint8_t> bytes;
        // Taken on the network thread, so time spent in the inbox before a poll does not count as
        // latency.
        int64_t arrived_ns;
    };

    void received(const mosquitto_message* msg) {
        const int64_t arrived = now_ns();
        const auto* bytes = static_cast<const uint8_t*>(msg->payload);
        std::lock_guard<std::mutex> lock(_mutex);
        // The payload is copied because libmosquitto frees the message once the callback returns.
        _inbox.push_back({std::vector<uint8_t>(bytes, bytes + msg->payloadlen), arrived});
        _arrived.notify_one();
    }

    mosquitto* _m = nullptr;
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<message> _inbox;
    bool _subscribed = false;
};

std::unique_ptr<bus_client> make_mqtt_client(uint16_t port) { return std::make_unique<mqtt_client>(port); }

} // namespace bench
