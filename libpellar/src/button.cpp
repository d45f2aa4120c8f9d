/*
 * Keeps the state of the seven buttons inside the process, as a held flag and a release time on
 * the steady clock. press() stores both, and pressedNow() compares the release time with the
 * clock, so a timed press ends without any timer or thread. Both first apply
 * PELLAR_PRESSED_BUTTONS, which happens once per process. A click is built on top of this: sample
 * the state, then wait for the release.
 */
#include <pellar/button.hpp>
#include <vantel/log.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

int64_t steadyNowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

IdButton g_a(Button::Type::A), g_b(Button::Type::B), g_c(Button::Type::C);
IdButton g_x(Button::Type::X), g_y(Button::Type::Y), g_z(Button::Type::Z);
PlainButton g_side(Button::Type::Side);
std::atomic<bool> g_extraShown{false};

// The names stand in the same order as Button::all, since the index found here selects the button
// there. Matching is case-sensitive, and an unknown name gives null.
AbstractButton* buttonNamed(const std::string& name) {
    static const char* const names[] = {"a", "b", "c", "x", "y", "z", "side"};
    for (int i = 0; i < 7; ++i)
        if (name == names[i]) return Button::all[i];
    return nullptr;
}

// One entry of PELLAR_PRESSED_BUTTONS: "name" or "name:milliseconds". Unknown names are
// reported and skipped.
void applyPress(const std::string& entry) {
    const auto colon = entry.find(':');
    // Without a colon the position is npos, and substr then takes the whole entry.
    AbstractButton* button = buttonNamed(entry.substr(0, colon));
    if (!button) {
        vantel::log::warning("PELLAR_PRESSED_BUTTONS: unknown button \"" + entry + "\"");
        return;
    }
    if (colon == std::string::npos) {
        button->setPressed(true);
        return;
    }
    char* end = nullptr;
    const long ms = std::strtol(entry.c_str() + colon + 1, &end, 10);
    // Anything left after the digits rejects the entry: "a:250" presses for 250 ms, "a:2x" is
    // reported and skipped.
    if (*end != '\0' || ms < 0) {
        vantel::log::warning("PELLAR_PRESSED_BUTTONS: bad duration in \"" + entry + "\"");
        return;
    }
    button->pressFor(std::chrono::milliseconds(ms));
}

// Presses from the environment come before any other press or query. The flag lets the
// presses made while applying it pass without re-entering the once-call.
thread_local bool t_applyingEnvironment = false;

void applyEnvironmentOnce() {
    static std::once_flag once;
    if (t_applyingEnvironment) return;
    // Other threads wait here until the presses are applied, so none sees a button before its
    // initial state is set.
    std::call_once(once, [] {
        const char* pressed = std::getenv("PELLAR_PRESSED_BUTTONS");
        if (!pressed) return;
        t_applyingEnvironment = true;
        std::string rest(pressed);
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string entry = rest.substr(0, comma);
            if (!entry.empty()) applyPress(entry);
            // Cuts off the entry just handled: "a,,b:50" gives "a", an empty entry that is
            // skipped, then "b:50".
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        }
        t_applyingEnvironment = false;
    });
}

} // namespace

namespace Button {
IdButton* const A = &g_a;
IdButton* const B = &g_b;
IdButton* const C = &g_c;
IdButton* const X = &g_x;
IdButton* const Y = &g_y;
IdButton* const Z = &g_z;
AbstractButton* const Side = &g_side;
AbstractButton* const all[7] = {&g_a, &g_b, &g_c, &g_x, &g_y, &g_z, &g_side};
} // namespace Button

bool AbstractButton::isClicked() const {
    // Sampled before the wait, because afterwards the button would read as released.
    const bool pressed = isPressed();
    waitUntilReleased();
    return pressed;
}

void AbstractButton::pressFor(std::chrono::milliseconds duration) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    // A release time of 0 means untimed, so never store it for a timed press.
    press(true, std::max<int64_t>(steadyNowNs() + ns, 1));
}

// An expired press leaves _held set; only the clock comparison makes it read as released.
bool AbstractButton::pressedNow() const {
    applyEnvironmentOnce();
    if (!_held.load()) return false;
    const int64_t releaseAt = _releaseAtNs.load();
    return releaseAt == 0 || steadyNowNs() < releaseAt;
}

void AbstractButton::press(bool pressed, int64_t releaseAtNs) {
    applyEnvironmentOnce();
    // The release time goes in before the flag, so a reader that sees the new press cannot pair it
    // with an older release time.
    _releaseAtNs.store(releaseAtNs);
    _held.store(pressed);
}

bool PlainButton::isPressedRaw() const { return pressedNow(); }

void PlainButton::setPressed(bool pressed) { press(pressed, 0); }

void PlainButton::waitUntilReleased() const {
    while (pressedNow()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ExtraButtons::setShown(bool shown) { g_extraShown.store(shown); }

bool ExtraButtons::isShown() { return g_extraShown.load(); }
