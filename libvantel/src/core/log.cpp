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
    level l;
    clock::time_point shown;
    unsigned held_back = 0;
};

// Repeats are held back only for errors and warnings: a flood of the same fault says
// nothing new, but two presses or two state changes are two events.
bool may_hold_back(level l) { return static_cast<int>(l) <= static_cast<int>(level::warning); }

struct sink {
    std::mutex lock;
    const bool journal = stderr_is_journal();
    std::map<std::string, repeat> recent;

    void put(level l, const std::string& text, unsigned held_back) {
        std::string line = journal ? "<" + std::to_string(static_cast<int>(l)) + ">" : std::string(word(l)) + ": ";
        line += text;
        if (held_back > 0) line += " (" + std::to_string(held_back) + " more like it held back)";
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    // Tells the counts of lines whose window has ended (all of them at exit), so a count is
    // not lost when its line never comes again.
    void tell_held_back(clock::time_point now, bool all) {
        for (auto it = recent.begin(); it != recent.end();) {
            if (!all && now - it->second.shown < repeat_window) {
                ++it;
                continue;
            }
            if (it->second.held_back > 0) put(it->second.l, it->first, it->second.held_back);
            it = recent.erase(it);
        }
    }
};

void tell_all_held_back();

// Never destroyed: threads may still log while the process exits.
sink& the_sink() {
    static sink* s = [] {
        sink* made = new sink;
        std::atexit(tell_all_held_back);
        return made;
    }();
    return *s;
}

void tell_all_held_back() {
    sink& s = the_sink();
    std::lock_guard<std::mutex> guard(s.lock);
    s.tell_held_back(clock::now(), true);
}

} // namespace

bool enabled(level l) { return static_cast<int>(l) <= static_cast<int>(threshold()); }

void write(level l, const std::string& text) {
    sink& s = the_sink();
    if (!enabled(l)) return;
    const auto now = clock::now();
    std::lock_guard<std::mutex> guard(s.lock);
    unsigned held_back = 0;
    if (may_hold_back(l)) {
        auto seen = s.recent.find(text);
        if (seen != s.recent.end()) {
            if (now - seen->second.shown < repeat_window) {
                ++seen->second.held_back;
                return;
            }
            held_back = seen->second.held_back;
            s.recent.erase(seen);
        }
    }
    s.tell_held_back(now, false);
    if (may_hold_back(l)) {
        if (s.recent.size() >= remembered_lines) s.tell_held_back(now, true);
        s.recent.emplace(text, repeat{l, now, 0});
    }
    s.put(l, text, held_back);
}

} // namespace log
} // namespace vantel
