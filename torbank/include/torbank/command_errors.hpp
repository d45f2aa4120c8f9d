#pragma once
// Refused commands on the bus as well as on the error stream. torbank receives its command
// topics packed, so that each refusal on "torbank/command_errors" can name the refused
// packet's sender and stamp: a publisher (`vantel pub`, for one) then tells its own document
// from others'. One document per refusal, never droppable:
//   {"topic": <command topic>, "error": <refusal text>, "sender": <origin_id, int32>,
//    "stamp": {"seconds": int32, "microseconds": int32}}

#include <torbank/command_handlers.hpp>
#include <torbank/command_packet.hpp>
#include <torbank/state_keys.hpp>

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <functional>
#include <memory>
#include <string>

constexpr const char* CommandErrorsTopic = torbank_keys::topic::CommandErrors;

// The refusal document of `packet` on `topic`; the caller owns it.
bson_t* command_error_to_bson(const std::string& topic, const std::string& error, const command_packet& packet);

// Checks, and applies or sets aside, a command with its packet's sender and stamp; returns
// the refusal text, or nothing when it was taken.
using packet_command = std::function<command_refusal(const command_packet& packet)>;

// Subscribes `take` to `topic`, packed. A refusal is written to the error stream and
// published on `errors`.
std::shared_ptr<vantel::subscriber> subscribe_packet_command(vantel::node& node, const std::string& topic,
                                                             packet_command take,
                                                             std::shared_ptr<vantel::publisher> errors);

// Subscribes `apply` to `topic`, packed, with refusals reported as above. The subscription
// lives as long as the returned handle.
std::shared_ptr<vantel::subscriber> subscribe_command(vantel::node& node, const std::string& topic, command_apply apply,
                                                      std::shared_ptr<vantel::publisher> errors);
