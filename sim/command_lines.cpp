/*
 * Assembles lines from chunks of any size, keeping a partial line and its overlong mark between
 * calls until the newline arrives.
 */
#include "command_lines.hpp"

#include "sim/control.hpp"

namespace sim {

bool command_lines::take(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == '\n') {
            if (finish_line()) return true;
        } else if (_line.size() < MaxLine) {
            _line += bytes[i];
        } else {
            // The excess is dropped but the mark stays until the newline, so the tail never runs
            // as a command of its own.
            _overlong = true;
        }
    }
    return false;
}

bool command_lines::finish_line() {
    bool quit = false;
    if (_overlong) {
        _reply("error: line longer than " + std::to_string(MaxLine) + " bytes");
    } else {
        if (!_line.empty() && _line.back() == '\r') _line.pop_back();
        const command_reply reply = run_command(_target, _line);
        _reply(reply.line);
        quit = reply.quit;
    }
    _line.clear();
    _overlong = false;
    return quit;
}

} // namespace sim
