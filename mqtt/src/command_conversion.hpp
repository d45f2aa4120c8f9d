#pragma once
// Turns a command that arrived from the broker into the bus document for its topic, or says
// why it may not reach the bus. Runs on whatever thread received it: it touches nothing shared.

#include <vantel/bson.hpp>
#include <vantel/result.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace vantel_mqtt {

// Larger command payloads are refused before they are parsed.
constexpr size_t max_command_bytes = 64 * 1024;

// `payload` as a JSON object for `bus_topic`. torbank's command topics are converted by the
// command contract (its keys, types, ranges and refusal texts); any other topic takes any JSON
// object whose integers fit an int32. A refusal's message is the text the sender is told.
vantel::result<vantel::bson> convert_command(const std::string& bus_topic, const std::string& payload);

// The bus topic that the MQTT topic "<cmd_prefix><bus topic>" names, when it is one of
// `allowed`; otherwise a failure saying why. Compared byte for byte, so a topic with
// wildcards or NULs matches nothing.
vantel::result<std::string> allowed_bus_topic(const std::string& mqtt_topic, const std::string& cmd_prefix,
                                              const std::vector<std::string>& allowed);

} // namespace vantel_mqtt
