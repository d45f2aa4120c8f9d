#pragma once
// The file in which pellar-estop keeps its latch across restarts, and from which torbank
// learns at start that the emergency stop is engaged, before any bus document could say so.
// One line: "engaged <since>" (seconds since the Unix epoch of the press) or "released".
// Anything else, or no file, reads as released: the file only adds to the latch on the bus.

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace estop_state_file {

constexpr const char* DefaultPath = "/var/lib/pellar/estop-latch";

struct latch {
    bool engaged = false;
    double since = 0; // 0 when released
};

inline latch read(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    latch read;
    if (in >> word && word == "engaged" && in >> read.since) read.engaged = true;
    if (!read.engaged) read.since = 0;
    return read;
}

// Written to a file beside it and renamed over it, so a crash leaves the old or the new
// line, never half of one. False when the file could not be written.
inline bool write(const std::string& path, const latch& state) {
    const std::string temporary = path + ".new";
    std::FILE* out = std::fopen(temporary.c_str(), "we");
    if (!out) return false;
    const bool written =
        (state.engaged ? std::fprintf(out, "engaged %.6f\n", state.since) : std::fprintf(out, "released\n")) > 0;
    const bool flushed = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
    const bool closed = std::fclose(out) == 0;
    if (!(written && flushed && closed)) {
        std::remove(temporary.c_str());
        return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace estop_state_file
