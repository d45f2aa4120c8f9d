/*
 * Cuts the path to what follows its last slash, or keeps it whole without one, then logs a
 * warning.
 */
#include "core/diagnostics.hpp"

#include <vantel/log.hpp>

#include <cstdio>
#include <cstring>

namespace vantel {

void log_at(const char* file, int line, const std::string& text) {
    const char* slash = std::strrchr(file, '/');
    const char* base = slash == nullptr ? file : slash + 1;
    log::warning(std::string(base) + ":" + std::to_string(line) + "> " + text);
}

} // namespace vantel
