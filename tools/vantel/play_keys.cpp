/*
 * Switches a terminal on standard input to unbuffered, silent keys for the object's lifetime and
 * turns the bytes typed into play keys without ever waiting for one.
 */
#include "play_keys.hpp"

#include <poll.h>
#include <unistd.h>

namespace vantel_tool {

play_keys::play_keys() {
    if (!isatty(STDIN_FILENO)) return;
    if (tcgetattr(STDIN_FILENO, &_mode) != 0) return;
    termios keys = _mode;
    // Signal keys are left on, so Ctrl-C still raises SIGINT.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    // Set only when the switch worked, so the destructor restores nothing it didn't change.
    _active = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

play_keys::~play_keys() {
    if (_active) (void)tcsetattr(STDIN_FILENO, TCSANOW, &_mode);
}

std::optional<play_key> play_keys::read() {
    if (!_active) return std::nullopt;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    char bytes[8];
    // A zero timeout makes this a mere check, so playback isn't held up.
    if (poll(&p, 1, 0) <= 0) return std::nullopt;
    const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) return std::nullopt;
    // An arrow comes as ESC [ C (right) or ESC [ D (left).
    if (got >= 3 && bytes[0] == 27 && bytes[1] == '[') {
        if (bytes[2] == 'C') return play_key::forward;
        if (bytes[2] == 'D') return play_key::back;
        return std::nullopt;
    }
    switch (bytes[0]) {
    case ' ': return play_key::pause;
    case ',': return play_key::back;
    case '.': return play_key::forward;
    case 'q': return play_key::quit;
    default: return std::nullopt;
    }
}

} // namespace vantel_tool
