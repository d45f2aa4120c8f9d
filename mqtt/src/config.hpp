#pragma once
// vantel-mqtt's settings, read from its YAML file. mqtt/vantel-mqtt.yaml documents every key.

#include <vantel/result.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantel_mqtt {

// One bus topic published to the broker.
struct topic_mapping {
    std::string bus_topic;
    double max_rate_hz = 0; // 0: every document
};

struct config {
    std::string robot;
    std::string prefix = "vantel";
    std::string host = "127.0.0.1";
    uint16_t port = 1883;
    int keepalive_s = 60;
    std::string username;
    std::string password_file; // the password itself is never kept in the config
    std::string ca_file;       // set: TLS
    std::string cert_file;     // with key_file: a client certificate
    std::string key_file;
    double reconnect_min_s = 1;
    double reconnect_max_s = 30;
    size_t queue_limit = 10000; // documents held while the broker is away
    std::vector<topic_mapping> topics;
    std::vector<std::string> commands; // bus topics the broker may publish on
    int32_t command_lease_ms = 1000;   // lease of each motor and servo command from the broker

    // "<prefix>/<robot>/" + rest
    std::string mqtt_topic(const std::string& rest) const { return prefix + "/" + robot + "/" + rest; }
};

// Robot state topics not given a rate are sent at most this often.
constexpr double default_robot_state_rate_hz = 10;

// The settings of the file at `path`; a file that cannot be read or a key with a wrong value
// is a failure whose message names the file and the key.
vantel::result<config> load_config(const std::string& path);

// The password file's first line (without its line end); a failure naming the file when it
// cannot be read.
vantel::result<std::string> read_password(const std::string& path);

} // namespace vantel_mqtt
