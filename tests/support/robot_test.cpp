// The test robot itself: what it starts runs and talks on the bus, and all of it is gone,
// processes and files, once the robot is.

#include "support/robot.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <stdexcept>

namespace {

using pellar_test::robot;
using pellar_test::robot_options;
using namespace std::chrono_literals;

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(robot, runs_the_three_daemons_until_it_goes_and_leaves_nothing_behind) {
    pid_t gateway = 0, simulator = 0, torbank = 0;
    std::string dir;
    {
        robot r;
        gateway = r.gateway().pid();
        simulator = r.simulator().pid();
        torbank = r.torbank().pid();
        dir = r.dir().path();
        EXPECT_EQ(r.simulator_command("get motor 0").rfind("motor 0 ", 0), 0u);
        // A torbank started again is heard again.
        r.stop_torbank();
        EXPECT_FALSE(alive(torbank));
        r.start_torbank();
        torbank = r.torbank().pid();
        r.wait_for_state();
    }
    for (pid_t pid : {gateway, simulator, torbank}) EXPECT_FALSE(alive(pid)) << pid;
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_FALSE(pellar_test::wait_for_tcp_port(pellar_test::gateway_port(), 0ms));
}

// Only what is asked for runs; a robot with no torbank gives no state, and says so.
TEST(robot, starts_what_it_is_asked_for_and_says_when_no_state_came) {
    robot_options options;
    options.simulator = false;
    options.torbank = false;
    options.device = "/nonexistent/spi.sock";
    robot r(options);
    EXPECT_TRUE(r.gateway().running());
    EXPECT_THROW(r.simulator(), std::logic_error);
    EXPECT_THROW(r.torbank(), std::logic_error);
    EXPECT_EQ(r.device(), options.device);
    try {
        r.wait_for_state(1s);
        ADD_FAILURE() << "a state without torbank";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no robot state"), std::string::npos) << e.what();
    }
}

} // namespace
