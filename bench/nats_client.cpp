/*
 * Adapts the NATS C library to the benchmark's bus_client interface. Messages come in on a thread
 * of the library, where the callback stamps them and copies them into an inbox under a mutex; poll
 * swaps that inbox out on the caller's thread and hands its messages to on_message. Publishing
 * goes straight to the library. Both directions turn the topic into a dotted subject with the same
 * function, so publisher and subscriber meet on one name.
 */
#include "client.hpp"
#include "clock.hpp"

#include <nats/nats.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

// A subject's tokens are separated by dots: "/bench1" becomes "bench1", "/a/b" "a.b".
std::string subject_of(const std::string& topic) {
    std::string subject;
    for (char c : topic) {
        if (c != '/')
            subject += c;
        else if (!subject.empty())
            subject += '.';
    }
    // An empty topic, or one made of slashes alone, leaves no token, and NATS accepts no empty
    // subject.
    return subject.empty() ? "_" : subject;
}

} // namespace

// The C client of NATS as its users run it: the library's threads, each publish sent at once
// (its "send as soon as possible" option, as TCP_NODELAY for the others).
class nats_client : public bus_client {
public:
    explicit nats_client(uint16_t port) {
        natsOptions* options = nullptr;
        const std::string url = "nats://127.0.0.1:" + std::to_string(port);
        natsStatus s = natsOptions_Create(&options);
        // Each step runs only if the one before it succeeded, so s keeps the first failure and the
        // options are destroyed on both paths before the throw.
        if (s == NATS_OK) s = natsOptions_SetURL(options, url.c_str());
        if (s == NATS_OK) s = natsOptions_SetSendAsap(options, true);
        if (s == NATS_OK) s = natsConnection_Connect(&_connection, options);
        natsOptions_Destroy(options);
        if (s != NATS_OK) throw std::runtime_error(std::string("nats connect failed: ") + natsStatus_GetText(s));
    }
    ~nats_client() override {
        // Subscriptions are destroyed before the connection they belong to.
        for (natsSubscription* sub : _subscriptions) natsSubscription_Destroy(sub);
        natsConnection_Destroy(_connection);
    }

    void subscribe(const std::string& topic) override {
        natsSubscription* sub = nullptr;
        if (natsConnection_Subscribe(&sub, _connection, subject_of(topic).c_str(), &nats_client::received, this)
            != NATS_OK)
            return;
        // No limit on what may wait in the library: a loss is the bus's, as for the others.
        natsSubscription_SetPendingLimits(sub, -1, -1);
        _subscriptions.push_back(sub);
        // Ready once the server has the subscription.
        natsConnection_FlushTimeout(_connection, 5000);
    }
    bool wait_for_subscribers(const std::string&, unsigned, std::chrono::milliseconds) override { return true; }
    void publish(const std::string& topic, const std::vector<uint8_t>& payload, bool) override {
        natsConnection_Publish(_connection, subject_of(topic).c_str(), payload.data(),
                               static_cast<int>(payload.size()));
    }
    void poll(std::chrono::microseconds budget) override {
        std::vector<message> batch;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // The predicate covers messages that came before the wait as well as spurious
            // wake-ups; on a timeout the batch stays empty.
            _arrived.wait_for(lock, budget, [this] { return !_inbox.empty(); });
            // After the swap the callbacks run without the mutex, so a slow on_message does not
            // hold up the library's thread.
            batch.swap(_inbox);
        }
        for (const auto& m : batch)
            if (on_message) on_message(m.bytes.data(), m.bytes.size(), m.arrived_ns);
    }
    void flush(std::chrono::milliseconds timeout) override {
        natsConnection_FlushTimeout(_connection, static_cast<int64_t>(timeout.count()));
    }

private:
    struct message {
        std::vector<uint8_t> bytes;
        int64_t arrived_ns;
    };

    static void received(natsConnection*, natsSubscription*, natsMsg* msg, void* self) {
        // Taken before the copy and the lock, so the time a message waits for poll is not counted
        // as latency.
        const int64_t arrived = now_ns();
        auto* client = static_cast<nats_client*>(self);
        const auto* bytes = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
        const auto length = static_cast<size_t>(natsMsg_GetDataLength(msg));
        {
            std::lock_guard<std::mutex> lock(client->_mutex);
            client->_inbox.push_back({std::vector<uint8_t>(bytes, bytes + length), arrived});
        }
        // Notified after the lock is released, so the woken poll does not run into a held mutex.
        client->_arrived.notify_one();
        // The callback owns the message; its bytes were copied above.
        natsMsg_Destroy(msg);
    }

    natsConnection* _connection = nullptr;
    std::vector<natsSubscription*> _subscriptions;
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<message> _inbox;
};

std::unique_ptr<bus_client> make_nats_client(uint16_t port) { return std::make_unique<nats_client>(port); }

} // namespace bench
