#pragma once
// A real broker and simulated robots for vantel-mqtt's tests: mosquitto on a free loopback
// port with a password file and an ACL that lets each robot write only under its own name,
// and per robot vanteld, pellar-sim, torbank and vantel-mqtt on the robot's own VANTEL_PORT.

#include <support/process.hpp>
#include <support/robot.hpp>

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mqtt_test {

using pellar_test::milliseconds;

constexpr milliseconds Wait{10000};
constexpr const char* Prefix = "vantel";

using pellar_test::free_port;

// "<ca_name>.crt" and ".key" in `dir`, a CA of its own; for "ca", also "server.crt" and
// ".key" for 127.0.0.1, signed by it.
void make_certificates(const pellar_test::temp_dir& dir, const std::string& ca_name);

class broker {
public:
    // Users "robot-a", "robot-b", "robot-1" (robots) and "operator" (reads all, commands all), each with
    // the password "<user>-secret". With `tls` it takes TLS connections only, with a server
    // certificate for 127.0.0.1 signed by the CA in ca_file().
    explicit broker(const pellar_test::temp_dir& dir, bool tls = false);
    std::string ca_file() const { return _dir.file("ca.crt"); }
    void start();
    // SIGTERM: the broker saves its sessions and stops.
    void stop();
    uint16_t port() const { return _port; }
    static std::string password_of(const std::string& user) { return user + "-secret"; }

private:
    const pellar_test::temp_dir& _dir;
    uint16_t _port;
    std::unique_ptr<pellar_test::child_process> _process;
};

struct received {
    std::string topic;
    std::string payload;
    bool retained;
    std::chrono::steady_clock::time_point at;
};

// An MQTT client in the test process that keeps everything it receives.
class watcher {
public:
    // `persistent`: a session the broker keeps while the client is away (QoS 1 subscriptions
    // survive a broker restart with persistence on).
    watcher(uint16_t port, const std::string& user, const std::vector<std::string>& subscriptions,
            bool persistent = false);
    ~watcher();
    bool publish(const std::string& topic, const std::string& payload, bool retain = false);
    // Messages on `topic` so far.
    std::vector<received> on(const std::string& topic) const;
    // Waits until `done(messages on topic)` holds.
    bool wait_for(const std::string& topic, const std::function<bool(const std::vector<received>&)>& done,
                  milliseconds timeout = Wait) const;
    bool wait_connected(milliseconds timeout = Wait) const;

private:
    std::vector<received> on_locked(const std::string& topic) const;
    mosquitto* _mosq;
    std::vector<std::string> _subscriptions;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<received> _messages;
    bool _connected = false;
};

// The settings file of a robot's bridge; `extra` is appended as YAML text.
std::string write_bridge_config(const pellar_test::temp_dir& dir, const std::string& robot, uint16_t broker_port,
                                const std::string& extra);

class robot {
public:
    robot(const std::string& name, uint16_t gateway_port, uint16_t broker_port, const std::string& extra_config = "");
    const std::string& name() const { return _name; }
    uint16_t gateway_port() const { return _gateway_port; }
    std::string topic(const std::string& rest) const { return std::string(Prefix) + "/" + _name + "/" + rest; }
    // One command to pellar-sim on its standard input; its one reply line.
    std::string simulator(const std::string& line) { return _bus.simulator_command(line); }
    void start_bridge();
    pellar_test::child_process& bridge() { return *_bridge; }
    pellar_test::child_process& torbank() { return _bus.torbank(); }
    void restart_gateway() { _bus.start_gateway(); }

private:
    std::string _name;
    uint16_t _gateway_port;
    pellar_test::robot _bus;
    std::string _config;
    std::unique_ptr<pellar_test::child_process> _bridge;
};

} // namespace mqtt_test
