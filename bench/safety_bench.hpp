#pragma once
// How fast the robot stands still: after its program dies, after an emergency-stop press,
// after a bus client that drove a motor dies, after a stop-all command, after a lease ran
// out, after a stop sent while another client floods motor commands. Each on the simulator,
// from the event to the
// first moment the simulator shows the motors off.

#include "stats.hpp"

#include <string>
#include <vector>

namespace bench {

struct safety_programs {
    std::string robot_program; // drives every motor and servo until it ends (loop mode)
    std::string bus_commander; // commands motor 0 over the bus and stays
    std::string estop, torbank;
};

// One kind of emergency-stop press: from the press record's write to all motors still, and
// how many of the polls after that (every 50 us until the program has ended) found a motor
// or servo driven again.
struct press_result {
    std::string name;
    latency_summary to_still;
    size_t driven_polls = 0;
    size_t polls = 0;
};

struct safety_result {
    latency_summary program_death, bus_client_death;
    std::vector<press_result> presses;
    // From a robot/stop's publication, with all four motors and servos driven, to all still.
    latency_summary stop_all;
    // From a motor seen running under a never renewed lease of LeaseMs to the motor still:
    // the lease plus what torbank takes to end it.
    latency_summary lease_expiry;
    // A stop from one node while another floods motor commands; `stop_under_flood_trials`
    // were run, and the summary counts those whose stop arrived within 5 s.
    latency_summary stop_under_flood;
    int stop_under_flood_trials = 0;
};

constexpr int LeaseMs = 200;

// Needs vanteld running. `scratch` is a directory of ours.
safety_result measure_safety(const safety_programs& programs, const std::string& scratch, int trials);

} // namespace bench
