#pragma once
// How fast the robot stands still: after its program dies, after an emergency-stop press,
// after a bus client that drove a motor dies, after a stop sent while another client floods
// motor commands. Each on the simulator, from the event to the
// first moment the simulator shows the motors off.

#include "stats.hpp"

#include <string>

namespace bench {

struct safety_programs {
    std::string robot_program; // drives every motor and servo until it ends (loop mode)
    std::string bus_commander; // commands motor 0 over the bus and stays
    std::string estop, torbank;
};

struct safety_result {
    latency_summary program_death, press, bus_client_death;
    // A stop from one node while another floods motor commands; `stop_under_flood_trials`
    // were run, and the summary counts those whose stop arrived within 5 s.
    latency_summary stop_under_flood;
    int stop_under_flood_trials = 0;
};

// Needs vanteld running. `scratch` is a directory of ours.
safety_result measure_safety(const safety_programs& programs, const std::string& scratch, int trials);

} // namespace bench
