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
};

// Needs vanteld running. `torbank` is the daemon's path, `scratch` a directory of ours.
daemon_result measure_daemon(const std::string& torbank, const std::string& scratch, bool quick);

} // namespace bench
