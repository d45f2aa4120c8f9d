#pragma once
// Keys for `vantel play` on a terminal: the terminal is put into single-key mode (no echo)
// while playing and given back as it was at the end.

#include <termios.h>

#include <optional>

namespace vantel_tool {

enum class play_key { pause, back, forward, quit };

class play_keys {
public:
    // Takes the terminal on standard input; does nothing when standard input is none.
    play_keys();
    ~play_keys();
    play_keys(const play_keys&) = delete;
    play_keys& operator=(const play_keys&) = delete;

    bool active() const { return _active; }
    // A key pressed since the last call: space pauses or resumes, left/right arrows (or
    // ',' and '.') seek, q quits.
    std::optional<play_key> read();

private:
    bool _active = false;
    termios _mode{}; // the terminal's own, given back at the end
};

} // namespace vantel_tool
