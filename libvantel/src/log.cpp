#include <vantel/log.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace vantel {
namespace log {

namespace {

using clock = std::chrono::steady_clock;

constexpr auto repeat_window = std::chrono::seconds(10);
constexpr size_t remembered_lines = 64;

const char* word(level l) {
    switch (l) {
    case level::error: return "error";
    case level::warning: return "warning";
    case level::notice: return "notice";
    case level::info: return "info";
    case level::debug: return "debug";
    }
    return "info";
}

// JOURNAL_STREAM is "device:inode" of the stream systemd connected to the journal.
bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream == nullptr || fstat(STDERR_FILENO, &st) != 0) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    return device == static_cast<unsigned long long>(st.st_dev) && inode == static_cast<unsigned long long>(st.st_ino);
}

level threshold() {
    const char* wanted = std::getenv("VANTEL_LOG_LEVEL");
    if (wanted != nullptr)
        for (level l : {level::error, level::warning, level::notice, level::info, level::debug})
            if (std::strcmp(wanted, word(l)) == 0) return l;
    return level::info;
}

struct repeat {
    clock::time_point shown;
    unsigned held_back = 0;
};

struct sink {
    std::mutex lock;
    const bool journal = stderr_is_journal();
    std::map<std::string, repeat> recent;
};

sink& the_sink() {
    static sink s;
    return s;
}

} // namespace

bool enabled(level l) { return static_cast<int>(l) <= static_cast<int>(threshold()); }

void write(level l, const std::string& text) {
    sink& s = the_sink();
    if (!enabled(l)) return;
    const auto now = clock::now();
    std::lock_guard<std::mutex> guard(s.lock);
    auto seen = s.recent.find(text);
    unsigned held_back = 0;
    if (seen != s.recent.end()) {
        if (now - seen->second.shown < repeat_window) {
            ++seen->second.held_back;
            return;
        }
        held_back = seen->second.held_back;
        seen->second = repeat{now, 0};
    } else {
        if (s.recent.size() >= remembered_lines) s.recent.clear();
        s.recent.emplace(text, repeat{now, 0});
    }
    std::string line = s.journal ? "<" + std::to_string(static_cast<int>(l)) + ">" : std::string(word(l)) + ": ";
    line += text;
    if (held_back > 0) line += " (" + std::to_string(held_back) + " more like it held back)";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace log
} // namespace vantel
