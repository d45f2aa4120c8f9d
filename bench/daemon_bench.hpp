#pragma once
// The state daemon on the simulator: cycle rate, CPU per cycle, command-to-register latency.

#include "stats.hpp"

#include <string>

namespace bench {

struct daemon_result {
    bool ran = false;
    double cycles_per_s_default = 0, cycles_per_s_no_delay = 0;
    double cpu_us_per_cycle_default = 0, cpu_us_per_cycle_no_delay = 0;
    double torbank_cpu_percent_default = 0;
    latency_summary command_to_register;
    // `vantel pub ... -n 1` started as a process: to its exit on a topic with a subscriber,
    // to the PWM register and to its exit with a motor command.
    latency_summary tool_plain_exit, tool_motor_register, tool_motor_exit;
};

// Needs vanteld running. `torbank` and `tool` (the vantel tool) are paths, `scratch` a
// directory of ours.
daemon_result measure_daemon(const std::string& torbank, const std::string& tool, const std::string& scratch,
                             bool quick);

} // namespace bench
