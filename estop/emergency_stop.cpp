#include "emergency_stop.hpp"

#include <coprocessor/stop_everything.hpp>
#include <vantel/log.hpp>

#include <algorithm>
#include <csignal>
#include <string>

namespace {

// A killed process is gone within milliseconds; this only bounds a stuck exit.
constexpr int KilledExitWaitMs = 200;
// A program that dies of SIGINT may still finish the motor write it was making; the robot is
// stopped again once it is gone, or after this long for one that lives on.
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

// The robot is stopped first, before the scan of /proc, whose cost grows with the number of
// processes on the machine; then again once the interrupted programs are gone.
void emergency_stop::press() {
    (void)send_safe_state();
    vantel::log::notice("Stopping user trelby programs");
    const clock::time_point deadline = clock::now() + _grace;
    const size_t earlier = _waiting.size();
    for (user_program& program : find_user_programs(_program)) {
        if (waiting_for(program.pid())) continue;
        program.signal(SIGINT);
        _waiting.push_back({std::move(program), deadline});
    }
    const clock::time_point patience = clock::now() + std::chrono::milliseconds(InterruptedExitWaitMs);
    for (size_t i = earlier; i < _waiting.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(patience - clock::now()).count();
        (void)_waiting[i].program.wait_end(static_cast<int>(std::max<long long>(left, 0)));
    }
    stop_robot();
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
