#include "link_simulator.hpp"

#include <support/process.hpp>

#include <cstdlib>

sim::simulator& link_simulator() {
    static pellar_test::temp_dir dir;
    static sim::simulator simulator;
    if (!simulator.running()) {
        simulator.start(dir.file("spi.sock"));
        setenv("PELLAR_SPI_DEVICE", simulator.socket_path().c_str(), 1);
    }
    return simulator;
}
