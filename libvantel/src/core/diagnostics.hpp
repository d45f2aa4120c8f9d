#pragma once
// One-line diagnostics on stderr tagged with their source location ("packet.cpp:42> text").

#include <string>

namespace vantel {

// Writes "<base name of file>:<line>> <text>" and a line end to stderr, flushed.
void log_at(const char* file, int line, const std::string& text);

} // namespace vantel

#define VANTEL_LOG(text) ::vantel::log_at(__FILE__, __LINE__, (text))
