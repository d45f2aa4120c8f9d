#pragma once
// One in-process co-processor simulator per test process, with the link connected to it.

#include <sim/simulator.hpp>

// Starts the simulator on first use and connects the process's link to its socket. Lives
// until the process ends.
sim::simulator& link_simulator();
