#pragma once
// File format of `vantel record` and `vantel play`: BSON documents back to back, one per
// packet: { "time": double, seconds since the recording began; "topic": string;
// "packet": the whole packet document ("meta" and "msg") as it travelled }.

#include <vantel/bson.hpp>

#include <bson/bson.h>

#include <optional>
#include <string>
#include <vector>

namespace vantel_tool {

struct recorded_packet {
    double time = 0;
    std::string topic;
    bool droppable = false;
    // The payload's bytes inside the record it was read from (borrowed); null when none.
    const uint8_t* msg_data = nullptr;
    uint32_t msg_length = 0;
};

// Builds one record; the caller destroys the returned document.
bson_t* make_record(double time, const std::string& topic, const bson_t* packet);
// Reads a record; empty when the document is not one.
std::optional<recorded_packet> read_record(const bson_t* record);
// The topic in a packet document's "meta"; empty when there is none.
std::string packet_topic(const bson_t* packet);

// Every record of the file at `path` (this format or MCAP), in order. Empty after setting
// `error` when the file cannot be read, is not a recording, or is cut short or damaged.
std::optional<std::vector<vantel::bson>> load_recording(const std::string& path, std::string* error);

} // namespace vantel_tool
