#pragma once
// One line per event, with a level, on standard error: "<6>text" (a syslog priority the
// journal reads) when standard error is the journal (JOURNAL_STREAM names it), else
// "info: text". Lines below VANTEL_LOG_LEVEL (error, warning, notice, info or debug;
// default info) are not written. The same error or warning again within 10 s is held back
// and counted; the count is told with that line when the 10 s have passed (on the next line
// written, or at exit). Safe from any thread.

#include <string>

namespace vantel {
namespace log {

enum class level { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };

void write(level l, const std::string& text);

inline void error(const std::string& text) { write(level::error, text); }
inline void warning(const std::string& text) { write(level::warning, text); }
inline void notice(const std::string& text) { write(level::notice, text); }
inline void info(const std::string& text) { write(level::info, text); }
inline void debug(const std::string& text) { write(level::debug, text); }

// Whether lines of `l` are written (to skip building a text nobody sees).
bool enabled(level l);

} // namespace log
} // namespace vantel
