// vanteld killed with SIGKILL and started again: every client rejoins by itself. The real
// vanteld, torbank and vantel tool run as child processes; torbank drives the simulator.

#include "gateway_fixture.hpp"
#include "support/wait.hpp"

#include <sim/simulator.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace reliability;
using std::chrono::steady_clock;

// Counts matches that do not overlap, since each search resumes past the previous hit: "aa" is
// found once in "aaa". `what` must not be empty, or the search would never advance.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::unique_ptr<child_process> vantel_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{pellar_test::build_path("tools/vantel")};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<child_process>(argv);
}

class gateway_restart : public ::testing::Test {
protected:
    void SetUp() override { _hardware.start(_dir.file("spi.sock")); }
    // Our own vanteld (a new one each time) beside the simulated co-processor.
    void start_gateway(const std::vector<std::string>& args = {}) {
        _robot = own_gateway_on(_hardware.socket_path(), args);
    }
    void start_torbank() { _robot->start_torbank(); }
    // Publishes a motor command with a new `vantel pub` and waits until the simulator's
    // motor 2 runs at its PWM (4 x power); the time that took.
    steady_clock::duration command_motor(int power) {
        const auto sent = steady_clock::now();
        auto pub =
            vantel_tool({"pub", "robot/set_motor_state", "{\"port\": 2, \"power\": " + std::to_string(power) + "}"});
        EXPECT_TRUE(pellar_test::eventually([&] { return _hardware.motor(2).pwm == 4 * power; }, Wait))
            << "pwm " << _hardware.motor(2).pwm << "\n"
            << pub->stderr_text() << _robot->torbank().stderr_text();
        EXPECT_EQ(pub->wait_exit(Wait), 0) << pub->stderr_text();
        return steady_clock::now() - sent;
    }

    pellar_test::temp_dir _dir;
    sim::simulator _hardware;
    std::unique_ptr<pellar_test::robot> _robot;
};

TEST_F(gateway_restart, after_a_kill_every_client_rejoins_and_commands_and_states_flow_again) {
    start_gateway();
    start_torbank();
    auto echo = vantel_tool({"echo", "robot/robot_states"});
    ASSERT_TRUE(echo->wait_for_stdout("\"update_count\"", Wait))
        << echo->stderr_text() << _robot->torbank().stderr_text();
    command_motor(30);

    _robot->gateway().send_signal(SIGKILL);
    ASSERT_TRUE(_robot->gateway().wait_exit(Wait).has_value());
    ASSERT_TRUE(_robot->torbank().wait_for_stderr("Lost the vantel master", Wait)) << _robot->torbank().stderr_text();
    ASSERT_TRUE(echo->wait_for_stderr("the gateway went away", Wait)) << echo->stderr_text();
    // Two seconds away, as an administrator restarting it by hand would take.
    std::this_thread::sleep_for(milliseconds(2000));

    const auto restarted = steady_clock::now();
    _robot->start_gateway();
    command_motor(45);
    const double outage_ms = std::chrono::duration<double, std::milli>(steady_clock::now() - restarted).count();
    std::printf("restart figures: motor command from a new vantel pub applied %.0f ms after vanteld restarted\n",
                outage_ms);
    EXPECT_LT(outage_ms, 3000);

    const size_t before = echo->stdout_lines().size();
    EXPECT_TRUE(pellar_test::eventually([&] { return echo->stdout_lines().size() >= before + 5; }, Wait))
        << "the running subscriber got no states after the restart: " << echo->stderr_text();
    EXPECT_TRUE(echo->wait_for_stderr("rejoined the gateway", Wait));
    EXPECT_EQ(occurrences(echo->stderr_text(), "the gateway went away"), 1u) << echo->stderr_text();
    EXPECT_EQ(occurrences(echo->stderr_text(), "rejoined the gateway"), 1u) << echo->stderr_text();
    EXPECT_EQ(occurrences(_robot->torbank().stderr_text(), "Rejoined the vantel master"), 1u)
        << _robot->torbank().stderr_text();
    EXPECT_TRUE(_robot->torbank().running());
}

} // namespace
