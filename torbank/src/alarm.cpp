/*
 * Decides when a low battery should sound and starts the player for it. due() compares level with
 * threshold and spaces the alarms through _last; sound() needs a player that player_found() saw on
 * the PATH at the first call.
 */
#include <torbank/alarm.hpp>

#include <vantel/log.hpp>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {
constexpr std::chrono::duration<double> MinimumSpacing{5.0};
constexpr const char* Player = "aplay";
// A fixed command: nothing from outside ever reaches the shell.
constexpr const char* AlarmCommand = "aplay /usr/share/torbank/turn_off_pellar.wav &";

bool executable_on(const std::string& path, const char* program) {
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory, so "/bin::/usr/bin" also tries
        // "./aplay".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}
} // namespace

bool low_battery_alarm::due(float level, float threshold, clock::time_point now) {
    // Negated so that a NaN level or threshold is never due.
    if (!(level < threshold)) return false;
    // Exactly 5 s is still too soon. Calls turned down here leave _last alone, so they don't
    // prolong the wait.
    if (now - _last <= MinimumSpacing) return false;
    _last = now;
    return true;
}

bool low_battery_alarm::player_found() {
    const char* path = std::getenv("PATH");
    return executable_on(path ? path : "/usr/bin:/bin", Player);
}

void low_battery_alarm::sound() {
    // Looked up once: a missing player is reported once, not by the shell at every alarm.
    static const bool found = player_found();
    static bool reported = false;
    if (!found) {
        if (!reported) vantel::log::warning("No audio player \"aplay\" on the PATH; the low-battery alarm is silent");
        reported = true;
        return;
    }
    (void)!std::system(AlarmCommand);
}
