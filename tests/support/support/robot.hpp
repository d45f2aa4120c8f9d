#pragma once
// A test robot: vanteld, pellar-sim and torbank as child processes on files of their own.
// Everything it started is stopped, and its directory removed, when it goes, also when a
// test fails half-way. Failures to start throw std::runtime_error with the daemon's output.

#include "support/process.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellar_test {

struct robot_options {
    uint16_t port = gateway_port(); // the bus port, given to every daemon as VANTEL_PORT
    bool gateway = true;
    bool simulator = true; // pellar-sim as a child; without it, `device` names the co-processor
    bool torbank = true;
    // The constructor returns once torbank published a robot state (with torbank started).
    bool wait_for_state = true;
    // The gateway must be ours: one that cannot take the port (another program holds it)
    // fails the start instead of passing unnoticed. Costs 200 ms a start.
    bool own_port = false;
    std::string device; // without the simulator: the co-processor socket torbank uses
    std::string world;  // the simulator's --world file; empty: none
    std::vector<std::string> gateway_args;
    std::vector<std::string> gateway_env; // "NAME=value", added to the gateway's environment
    std::vector<std::string> simulator_args;
    std::vector<std::string> torbank_args;
    // torbank keeps its emergency-stop latch in file("estop-state") of the robot's directory.
    bool estop_state = false;
    std::vector<std::string> torbank_env; // "NAME=value", added to torbank's environment
    // torbank's audio player for its battery alarm, put first in its PATH: never the real one.
    std::string alarm_player = "#!/bin/sh\nexit 0\n";
};

class robot {
public:
    explicit robot(robot_options options = {});
    ~robot();
    robot(const robot&) = delete;
    robot& operator=(const robot&) = delete;

    // Each start replaces a process of that kind that runs; each stop kills it and waits.
    void start_gateway();
    void stop_gateway();
    void start_simulator();
    void stop_simulator();
    void start_torbank() { start_torbank_on(device()); }
    void start_torbank_on(const std::string& device);
    void stop_torbank();
    // Until a robot state is heard on the bus (a new `vantel echo`); throws on timeout.
    void wait_for_state(milliseconds timeout = milliseconds(20000));

    child_process& gateway() { return running(_gateway, "gateway"); }
    child_process& simulator() { return running(_simulator, "simulator"); }
    child_process& torbank() { return running(_torbank, "torbank"); }
    bool has_torbank() const { return _torbank != nullptr; }
    // One control command to the simulator on its standard input; its one reply line.
    std::string simulator_command(const std::string& line, milliseconds timeout = milliseconds(10000));

    uint16_t port() const { return _options.port; }
    // The co-processor socket torbank talks to.
    std::string device() const;
    const temp_dir& dir() const { return _dir; }
    std::string file(const std::string& name) const { return _dir.file(name); }
    // "VANTEL_PORT=<port>": what a bus program of the test needs to reach this robot.
    std::string port_env() const;

private:
    static child_process& running(const std::unique_ptr<child_process>& process, const char* what);

    robot_options _options;
    temp_dir _dir;
    // Declared in start order: torbank goes first, the gateway and the simulator after it.
    std::unique_ptr<child_process> _simulator;
    std::unique_ptr<child_process> _gateway;
    std::unique_ptr<child_process> _torbank;
};

} // namespace pellar_test
