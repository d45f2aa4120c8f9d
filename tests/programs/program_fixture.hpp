#pragma once
// Runs one built program of programs/ as a child process against an in-process
// co-processor simulator of its own.

#include <sim/simulator.hpp>
#include <support/process.hpp>
#include <support/wait.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pellar_test {

constexpr milliseconds Wait{5000};

// Sleeps of programs run with this scale take a hundredth of their time.
inline const std::string FastSleeps = "PELLAR_MSLEEP_SCALE=0.01";

class program_test : public testing::Test {
protected:
    void SetUp() override { sim.start(dir.file("spi.sock")); }

    std::unique_ptr<child_process> run(const std::string& program, std::vector<std::string> env = {}) {
        child_process::options opts;
        opts.env = std::move(env);
        opts.env.push_back("PELLAR_SPI_DEVICE=" + sim.socket_path());
        return std::make_unique<child_process>(std::vector<std::string>{build_path("programs/" + program)}, opts);
    }

    temp_dir dir;
    sim::simulator sim;
};

} // namespace pellar_test
