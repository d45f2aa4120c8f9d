#include "emergency_stop.hpp"

#include <coprocessor/stop_everything.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

// A killed process is gone within milliseconds; this only bounds a stuck exit.
constexpr int KilledExitWaitMs = 200;

void stop_robot() {
    if (Private::stopEverything(*Private::Pellar::instance()))
        std::printf("Motors off and servos disabled through the co-processor link\n");
    else
        std::printf("Could not reach the co-processor to turn the motors off\n");
    std::fflush(stdout);
}

} // namespace

bool emergency_stop::waiting_for(pid_t pid) const {
    return std::any_of(_waiting.begin(), _waiting.end(),
                       [pid](const waiting& w) { return w.program.pid() == pid && w.program.alive(); });
}

void emergency_stop::press() {
    std::printf("Stopping user trelby programs\n\n");
    std::fflush(stdout);
    const clock::time_point deadline = clock::now() + _grace;
    for (user_program& program : find_user_programs(_program)) {
        if (waiting_for(program.pid())) continue;
        program.signal(SIGINT);
        _waiting.push_back({std::move(program), deadline});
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
    std::printf("Sent SIGKILL to %s%s: still running %lld ms after SIGINT\n", _program.c_str(), killed.c_str(),
                static_cast<long long>(_grace.count()));
    std::fflush(stdout);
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
