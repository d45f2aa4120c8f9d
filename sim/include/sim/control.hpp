#pragma once
// The text control protocol of pellar-sim: one command line in, one reply line out. The
// command list is in sim/README.md and command_help().

#include "sim/simulator.hpp"

#include <string>

namespace sim {

struct command_reply {
    std::string line; // without the newline
    bool quit = false;
};

// Runs one command against `target`. Bad commands reply "error: ..." and change nothing.
command_reply run_command(simulator& target, const std::string& line);

// The command summary printed by --help (several lines, newline-terminated).
const char* command_help();

} // namespace sim
