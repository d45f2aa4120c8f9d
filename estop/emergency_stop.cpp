#include "emergency_stop.hpp"

#include <coprocessor/stop_everything.hpp>
#include <vantel/log.hpp>

#include <algorithm>
#include <csignal>
#include <string>

namespace {

// A killed process is gone within milliseconds; this only bounds a stuck exit.
constexpr int KilledExitWaitMs = 200;
// How long a program that handles SIGINT runs to end itself before it is frozen again.
constexpr int InterruptedExitWaitMs = 50;

bool send_safe_state() { return Private::stopEverything(*Private::Pellar::instance()); }

void stop_robot() {
    if (send_safe_state())
        vantel::log::notice("Motors off and servos disabled through the co-processor link");
    else
        vantel::log::error("Could not reach the co-processor to turn the motors off");
}

} // namespace

bool emergency_stop::waiting_for(pid_t pid) const {
    return std::any_of(_waiting.begin(), _waiting.end(),
                       [pid](const waiting& w) { return w.program.pid() == pid && w.program.alive(); });
}

// The link stops the robot in one frame, long before the scan of /proc (whose cost grows
// with the number of processes on the machine) has found the programs to freeze.
void emergency_stop::press() {
    (void)send_safe_state();
    vantel::log::notice("Stopping user trelby programs");
    std::vector<user_program> frozen;
    for (user_program& program : find_user_programs(_program)) {
        if (waiting_for(program.pid())) continue;
        program.signal(SIGSTOP);
        frozen.push_back(std::move(program));
    }
    // What a program wrote between the first stop and its freeze is undone here.
    (void)send_safe_state();
    if (_engaged) _engaged();
    let_end(frozen);
    stop_robot();
}

// SIGINT is queued while the program is frozen, so SIGCONT delivers it before the program
// runs on: one that dies of it never drives again. One that handles it runs under a stop
// sent back to back, so what it writes is undone within a frame, and is frozen again
// should it still run when its short time to end is over.
void emergency_stop::let_end(std::vector<user_program>& frozen) {
    const clock::time_point deadline = clock::now() + _grace;
    const size_t first = _waiting.size();
    std::vector<bool> resumed;
    for (user_program& program : frozen) {
        resumed.push_back(!program.ignores(SIGINT));
        if (resumed.back()) {
            program.signal(SIGINT);
            program.signal(SIGCONT);
        }
        _waiting.push_back({std::move(program), deadline});
    }
    auto running = [&](size_t i) { return resumed[i] && _waiting[first + i].program.alive(); };
    auto any_running = [&] {
        for (size_t i = 0; i < resumed.size(); ++i)
            if (running(i)) return true;
        return false;
    };
    const clock::time_point patience = clock::now() + std::chrono::milliseconds(InterruptedExitWaitMs);
    while (clock::now() < patience && any_running()) (void)send_safe_state();
    for (size_t i = 0; i < resumed.size(); ++i)
        if (running(i)) _waiting[first + i].program.signal(SIGSTOP);
}

void emergency_stop::run_due() {
    const clock::time_point now = clock::now();
    std::string killed;
    std::vector<waiting> still;
    std::vector<user_program> dying;
    for (waiting& w : _waiting) {
        if (w.deadline > now) {
            still.push_back(std::move(w));
        } else if (w.program.alive()) {
            w.program.signal(SIGKILL);
            killed += " " + std::to_string(w.program.pid());
            dying.push_back(std::move(w.program));
        }
    }
    _waiting = std::move(still);
    if (killed.empty()) return;
    vantel::log::warning("Sent SIGKILL to " + _program + killed + ": still running " + std::to_string(_grace.count())
                         + " ms after SIGINT");
    // What the killed program wrote until its end must not stay on the motors.
    for (const user_program& program : dying) (void)program.wait_end(KilledExitWaitMs);
    stop_robot();
}

bool emergency_stop::next_due(clock::time_point& when) const {
    if (_waiting.empty()) return false;
    when = std::min_element(_waiting.begin(), _waiting.end(), [](const waiting& a, const waiting& b) {
               return a.deadline < b.deadline;
           })->deadline;
    return true;
}
