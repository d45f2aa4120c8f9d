/*
 * Sets up a complete robot for a test out of real processes: the simulator on a socket in a
 * temporary directory, the gateway on a port, and torbank connected to both. The constructor
 * starts those the options ask for in that order and waits until each of the first two listens.
 * Every start method first stops its own process, so a test can also call it to restart one part.
 */
#include "support/robot.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pellar_test {

namespace {

constexpr milliseconds StartWait{10000};

std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{build_path(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Adds the process's captured output to the error, so a failed start shows its cause in the test
// log.
[[noreturn]] void fail(const std::string& what, const child_process* process) {
    throw std::runtime_error(what + (process ? ":\n" + process->stdout_text() + process->stderr_text() : ""));
}

} // namespace

robot::robot(robot_options options) : _options(std::move(options)) {
    const std::string player = _dir.file("aplay");
    std::ofstream(player) << _options.alarm_player;
    std::filesystem::permissions(player, std::filesystem::perms::owner_all);
    if (_options.simulator) start_simulator();
    if (_options.gateway) start_gateway();
    if (_options.torbank) start_torbank();
    if (_options.torbank && _options.wait_for_state) wait_for_state();
}

robot::~robot() = default;

std::string robot::device() const { return _options.simulator ? _dir.file("spi.sock") : _options.device; }

std::string robot::port_env() const { return "VANTEL_PORT=" + std::to_string(_options.port); }

void robot::start_gateway() {
    stop_gateway();
    child_process::options opts;
    opts.env = {port_env()};
    // Added after the port, so a test's own entry of the same name wins.
    opts.env.insert(opts.env.end(), _options.gateway_env.begin(), _options.gateway_env.end());
    _gateway = std::make_unique<child_process>(command("vanteld/vanteld", _options.gateway_args), opts);
    if (!wait_for_tcp_port(_options.port, StartWait)) fail("vanteld does not listen", _gateway.get());
    // Another gateway already on the port would also satisfy the wait above. Ours would then fail
    // to bind and exit, which these 200 ms are there to notice.
    if (_options.own_port && _gateway->wait_exit(milliseconds(200)).has_value())
        fail("vanteld could not take port " + std::to_string(_options.port) + " (is another gateway running?)",
             _gateway.get());
}

void robot::stop_gateway() { _gateway.reset(); }

void robot::start_simulator() {
    stop_simulator();
    std::vector<std::string> args{"--socket", device()};
    if (!_options.world.empty()) args.insert(args.end(), {"--world", _options.world});
    args.insert(args.end(), _options.simulator_args.begin(), _options.simulator_args.end());
    child_process::options opts;
    opts.pipe_stdin = true;
    _simulator = std::make_unique<child_process>(command("sim/pellar-sim", args), opts);
    if (!_simulator->wait_for_stdout("pellar-sim listening on", StartWait))
        fail("pellar-sim does not listen", _simulator.get());
}

void robot::stop_simulator() { _simulator.reset(); }

void robot::start_torbank_on(const std::string& device) {
    stop_torbank();
    child_process::options opts;
    const char* path = std::getenv("PATH");
    opts.env = {port_env(), "PELLAR_SPI_DEVICE=" + device,
                "PATH=" + _dir.path() + ":" + (path ? path : "/usr/bin:/bin")};
    opts.env.insert(opts.env.end(), _options.torbank_env.begin(), _options.torbank_env.end());
    std::vector<std::string> args = _options.torbank_args;
    if (_options.estop_state) args.insert(args.end(), {"--estop-state", file("estop-state")});
    _torbank = std::make_unique<child_process>(command("torbank/torbank", args), opts);
}

void robot::stop_torbank() { _torbank.reset(); }

void robot::wait_for_state(milliseconds timeout) {
    child_process::options opts;
    opts.env = {port_env()};
    child_process echo(command("tools/vantel", {"echo", "robot/robot_states", "--count", "1"}), opts);
    // The echo tool is to end after one message, so exit status 0 means that a state arrived. A
    // timeout gives an empty optional, which also differs from 0.
    if (echo.wait_exit(timeout) != 0) fail("torbank publishes no robot state", _torbank.get());
}

std::string robot::simulator_command(const std::string& line, milliseconds timeout) {
    child_process& sim = simulator();
    // The reply is taken to be the next line after those already printed. With 5 lines before, the
    // wait is for the 6th newline and the reply is at index 5. Only one command may be under way
    // at a time.
    const size_t before = sim.stdout_lines().size();
    sim.write_stdin(line + "\n");
    if (!sim.wait_for_stdout_count("\n", before + 1, timeout)) fail("pellar-sim gave no reply to " + line, &sim);
    return sim.stdout_lines()[before];
}

child_process& robot::running(const std::unique_ptr<child_process>& process, const char* what) {
    if (!process) throw std::logic_error(std::string("the test robot has no ") + what + " running");
    return *process;
}

} // namespace pellar_test
