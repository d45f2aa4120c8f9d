/*
 * Starts a simulator on a socket in a temporary directory and installs a link to it for the whole
 * suite. Tests in a suite share the board, so what one writes is still there for the next.
 */
#pragma once
// One simulator per test suite, with the process's link connected to its socket.

#include "coprocessor/pellar.hpp"
#include "sim/simulator.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace sim_test {

using pellar_test::eventually;

class linked_simulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<pellar_test::temp_dir>();
        board = std::make_unique<sim::simulator>();
        board->start(dir->file("spi.sock"));
        // The socket exists only once start has run, so the link is opened last.
        Private::Pellar::install(Private::open_seqpacket(dir->file("spi.sock")));
    }
    static void TearDownTestSuite() {
        // The simulator goes before the directory that holds its socket.
        board.reset();
        dir.reset();
    }

    static inline std::unique_ptr<pellar_test::temp_dir> dir;
    static inline std::unique_ptr<sim::simulator> board;
};

} // namespace sim_test
