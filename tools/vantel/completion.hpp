#pragma once
// A bash completion script made from the tool's own parser, so it always knows the
// commands and options the tool has. Topics are completed from `vantel list`.

#include <CLI/CLI.hpp>

#include <string>

namespace vantel_tool {

std::string bash_completion(const CLI::App& tool);

} // namespace vantel_tool
