#pragma once
// torbank's refusals of vantel-mqtt's own commands ("torbank/command_errors", those whose
// sender is this node), handed back so that the MQTT operator hears why a command that passed
// here was not applied (an engaged emergency stop, say). Main thread (bus callbacks) only.

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantel_mqtt {

class torbank_refusals {
public:
    // Called with the refused command's bus topic and torbank's text.
    using handler = std::function<void(const std::string& bus_topic, const std::string& error)>;

    explicit torbank_refusals(handler on_refusal) : _on_refusal(std::move(on_refusal)) {}

    // Before the node joins: listens for refusals, and sees the node's own packets on
    // `command_topics` to learn the origin id torbank will name.
    void attach(vantel::node& node, const std::vector<std::string>& command_topics);

    // Publishes a command, learning the node's origin id from it.
    vantel::void_result publish(vantel::publisher& publisher, const vantel::bson& command);

private:
    void on_report(const vantel::bson& report);

    handler _on_refusal;
    bool _publishing = false;
    std::optional<int32_t> _own_id;
    std::vector<std::shared_ptr<vantel::subscriber>> _subscribers;
};

} // namespace vantel_mqtt
