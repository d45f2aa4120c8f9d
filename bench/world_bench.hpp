#pragma once
// What the simulated world costs: the CPU time its fixed steps take per simulated second
// (in this process, the maze world with the robot roaming), and the CPU share of a whole
// pellar-sim running that world in real time while it publishes the pose on the bus.

#include <string>

namespace bench {

struct world_result {
    double cpu_us_per_simulated_s = 0;
    double sim_process_cpu_percent = 0; // 0 when pellar-sim could not be run
};

// Needs vanteld running for the process figure. `maze` is the world file.
world_result measure_world(const std::string& pellar_sim, const std::string& maze, bool quick);

} // namespace bench
