#pragma once
// One benchmark participant's connection to a bus: the vantel gateway, an MQTT broker, a
// ZeroMQ proxy, a NATS server, or Cyclone DDS's participants. A client is used from one thread, the role's main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class bus_client {
public:
    virtual ~bus_client() = default;
    // Called with each received payload, from within poll(); `arrived_ns` (now_ns()) is when
    // the program first had it: in the library's own callback, which for MQTT runs on the
    // library's network thread, so the hand-over to this thread is not counted against it.
    std::function<void(const uint8_t* data, size_t length, int64_t arrived_ns)> on_message;

    virtual void subscribe(const std::string& topic) = 0;
    // Blocks until `subscribers` remote subscriptions of `topic` are known, when the system
    // can tell (vantel); otherwise returns at once. False on timeout.
    virtual bool wait_for_subscribers(const std::string& topic, unsigned subscribers,
                                      std::chrono::milliseconds timeout) = 0;
    virtual void publish(const std::string& topic, const std::vector<uint8_t>& payload, bool droppable) = 0;
    // Does the client's periodic work and delivers what arrived, for about `budget`.
    virtual void poll(std::chrono::microseconds budget) = 0;
    // Whether poll() also serves every other client of this system in the process.
    virtual bool polls_whole_process() const { return false; }
    // Blocks until everything published has left the process (or `timeout`).
    virtual void flush(std::chrono::milliseconds timeout) = 0;
};

// system: "vantel" (gateway at 127.0.0.1 on gateway_port()), "mqtt" (broker at 127.0.0.1:port),
// "zmq" (proxy: XSUB at port, XPUB at port + 1), "nats" (server at 127.0.0.1:port), "dds"
// (brokerless; port unused). Null when the system is not built in.
std::unique_ptr<bus_client> make_client(const std::string& system, uint16_t port);
// Every client of a group, for about `budget` in all.
void poll_all(std::vector<std::unique_ptr<bus_client>>& clients, std::chrono::microseconds budget);
// The systems this binary can drive, vantel first.
std::vector<std::string> available_systems();

} // namespace bench
