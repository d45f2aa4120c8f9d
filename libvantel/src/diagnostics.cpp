#include "diagnostics.hpp"

#include <cstdio>
#include <cstring>

namespace vantel {

void log_at(const char* file, int line, const std::string& text) {
    const char* slash = std::strrchr(file, '/');
    const char* base = slash == nullptr ? file : slash + 1;
    std::fprintf(stderr, "%s:%d> %s\n", base, line, text.c_str());
    std::fflush(stderr);
}

} // namespace vantel
