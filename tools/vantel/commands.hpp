#pragma once
// The subcommands of the `vantel` tool. Each returns the process's exit status and throws
// usage_error for a wrong command line.

#include "cli.hpp"

namespace vantel_tool {

struct command {
    const char* name;
    const char* usage;
    const char* summary;
    int (*run)(const std::vector<std::string>& words);
};

int run_list(const std::vector<std::string>& words);
int run_echo(const std::vector<std::string>& words);
int run_pub(const std::vector<std::string>& words);
int run_hz(const std::vector<std::string>& words);
int run_record(const std::vector<std::string>& words);
int run_play(const std::vector<std::string>& words);

const std::vector<command>& commands();

} // namespace vantel_tool
