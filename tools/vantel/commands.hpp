#pragma once
// The subcommands of the `vantel` tool. Each `add_` function declares its subcommand, with
// its options and help, on the tool's parser; `run` is called when the command line named it
// and returns the exit status (throwing usage_error for a wrong command line).

#include "cli.hpp"

#include <CLI/CLI.hpp>

namespace vantel_tool {

struct command {
    CLI::App* app;
    std::function<int()> run;
};

command add_list(CLI::App& tool);
command add_echo(CLI::App& tool);
command add_pub(CLI::App& tool);
command add_hz(CLI::App& tool);
command add_record(CLI::App& tool);
command add_play(CLI::App& tool);
command add_info(CLI::App& tool);
command add_estop(CLI::App& tool);
command add_stop(CLI::App& tool);
command add_topics(CLI::App& tool);
command add_bw(CLI::App& tool);
command add_delay(CLI::App& tool);

} // namespace vantel_tool
