#pragma once
// One in-process co-processor simulator per test process, with the link pointed at it.

#include <sim/simulator.hpp>

// Starts the simulator on first use and sets PELLAR_SPI_DEVICE to its socket, so call it
// before anything touches the link. Lives until the process ends.
sim::simulator& link_simulator();
