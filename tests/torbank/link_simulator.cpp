/*
 * Gives every caller the same simulator, and starts it and connects the link only while it is not
 * running.
 */
#include "link_simulator.hpp"

#include <support/process.hpp>

#include <coprocessor/pellar.hpp>

sim::simulator& link_simulator() {
    // Declared before the simulator and so destroyed after it, since it holds the socket.
    static pellar_test::temp_dir dir;
    static sim::simulator simulator;
    if (!simulator.running()) {
        simulator.start(dir.file("spi.sock"));
        Private::Pellar::install(Private::open_seqpacket(simulator.socket_path()));
    }
    return simulator;
}
