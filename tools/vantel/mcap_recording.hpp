#pragma once
// Recordings as MCAP files: a channel per topic (JSON messages, a JSON Schema from the topic's
// first document, "droppable" in the channel metadata), message log times the arrival times,
// publish times the packets' stamps.

#include "mcap_writer.hpp"

#include <vantel/bson.hpp>

#include <bson/bson.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantel_tool {

class mcap_recording {
public:
    explicit mcap_recording(std::FILE* file) : _writer(file) {}
    // One received packet document ("meta" and "msg").
    void add(const bson_t* packet);
    bool close() { return _writer.close(); }

private:
    mcap_writer _writer;
    std::map<std::string, uint16_t> _channels;
};

// The messages of an MCAP file as records of the tool's own format (see recording.hpp), times
// counted from the first message; empty, with `error` saying why, when the file cannot be played.
std::optional<std::vector<vantel::bson>> load_mcap(const std::string& path, std::string* error);

} // namespace vantel_tool
