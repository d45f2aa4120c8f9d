#pragma once
// Reads the messages of an MCAP file (uncompressed chunks or plain messages), in log time order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantel_tool {

struct mcap_message {
    std::string topic;
    std::string schema; // the channel's schema data; empty without one
    std::map<std::string, std::string> metadata;
    uint64_t log_time = 0;
    uint64_t publish_time = 0;
    std::string data;
};

// True when the file begins with the MCAP magic.
bool is_mcap_file(const std::string& path);
// Every message of the file; empty, with `error` saying why, when it cannot be read whole.
std::optional<std::vector<mcap_message>> read_mcap(const std::string& path, std::string* error);

} // namespace vantel_tool
