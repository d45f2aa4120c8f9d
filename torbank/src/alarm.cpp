#include <torbank/alarm.hpp>

#include <cstdlib>

namespace {
constexpr std::chrono::duration<double> MinimumSpacing{5.0};
// A fixed command: nothing from outside ever reaches the shell.
constexpr const char* AlarmCommand = "aplay /usr/share/torbank/turn_off_pellar.wav &";
} // namespace

bool low_battery_alarm::due(float level, float threshold, clock::time_point now) {
    if (!(level < threshold)) return false;
    if (now - _last <= MinimumSpacing) return false;
    _last = now;
    return true;
}

void low_battery_alarm::sound() { (void)!std::system(AlarmCommand); }
