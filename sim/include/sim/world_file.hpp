#pragma once
// World files (YAML; keys in sim/README.md). Every key is checked: a wrong type, a value out
// of range, an unknown key, a port bound twice or a start pose inside a wall throws
// world_file_error with "FILE:LINE: key KEY: reason", so a bad file never half-loads.

#include "sim/world.hpp"

#include <stdexcept>
#include <string>

namespace sim {

struct world_file_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

world_config load_world_file(const std::string& path);
// `source` names the text in messages.
world_config parse_world(const std::string& text, const std::string& source);

} // namespace sim
