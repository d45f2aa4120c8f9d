#pragma once
// One robot's bus and the broker: forwards the configured bus topics as JSON, each at most at
// its rate with the newest document winning, and puts checked commands from the broker on
// the bus. Bus work happens on the thread that calls run(); commands arrive on the MQTT
// network thread and are handed over through a small locked inbox.

#include "config.hpp"
#include "mqtt_link.hpp"
#include "torbank_refusals.hpp"

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantel_mqtt {

// The exit status of wrong settings: a bad command line, file or key, or TLS files
// libmosquitto refuses.
constexpr int exit_settings = 2;

class bridge {
public:
    bridge(const config& settings, const std::string& password);
    // Joins the gateway (waiting for it) and the broker, then bridges until SIGINT. Returns
    // the exit status: exit_settings when libmosquitto refuses the settings (TLS files).
    int run();

private:
    using clock = std::chrono::steady_clock;
    struct forwarder {
        std::string mqtt_topic;
        clock::duration interval{0};
        clock::time_point last_sent{};
        // The newest document not yet sent: its msg and whether it may be dropped.
        std::optional<std::pair<vantel::bson, bool>> pending;
        std::shared_ptr<vantel::subscriber> subscription;
    };

    void subscribe_all();
    void on_bus_document(forwarder& f, const vantel::bson& packet);
    void send(forwarder& f, clock::time_point now);
    // Sends what fell due; returns when the next pending document falls due.
    clock::time_point send_due(clock::time_point now);
    // Network thread: checks a command and hands it over, or answers on cmd_error.
    void on_command(const std::string& topic, const std::string& payload, bool retained);
    void refuse(const std::string& topic, const std::string& error);
    void publish_commands();

    const config& _settings;
    const std::string _cmd_prefix;
    std::shared_ptr<vantel::node> _node;
    mqtt_link _link;
    torbank_refusals _refusals;
    std::vector<std::unique_ptr<forwarder>> _forwarders;
    std::map<std::string, std::shared_ptr<vantel::publisher>> _command_publishers;
    std::mutex _inbox_mutex;
    std::deque<std::pair<std::string, vantel::bson>> _inbox;
};

} // namespace vantel_mqtt
