// What a bus client commanded through torbank stops when the client leaves the bus, however
// it left; what another client commanded runs on.

#include "safety_fixture.hpp"

#include <csignal>

using namespace pellar_test;

namespace {

class bus_client_end : public robot_test {
protected:
    void SetUp() override {
        robot_test::SetUp();
        gateway = std::make_unique<child_process>(std::vector<std::string>{build_path("vanteld/vanteld")});
        ASSERT_TRUE(wait_for_tcp_port(gateway_port(), Bound));
        child_process::options opts;
        opts.env = {device_env()};
        torbank = std::make_unique<child_process>(std::vector<std::string>{build_path("torbank/torbank")}, opts);
    }
    void TearDown() override {
        torbank.reset();
        gateway.reset();
        robot_test::TearDown();
    }

    // A client that commands motor and servo `port` and stays on the bus.
    std::unique_ptr<child_process> commander(unsigned port) {
        auto client = std::make_unique<child_process>(
            std::vector<std::string>{build_path("tests/safety/bus_commander"), std::to_string(port)},
            child_process::options{{"VANTEL_LOG_LEVEL=debug"}, "", false});
        EXPECT_TRUE(client->wait_for_stdout("commanded\n", Bound)) << client->stderr_text();
        EXPECT_TRUE(eventually([&] { return motor_running(port) && board.servo(port).enabled; }));
        return client;
    }
    static uint32_t node_id(child_process& client) {
        // The node's id is a debug line.
        const std::string out = client.stderr_text();
        return static_cast<uint32_t>(std::stoul(out.substr(out.find("NODE ID: ") + 9)));
    }

    std::unique_ptr<child_process> gateway, torbank;
};

TEST_F(bus_client_end, a_killed_client_s_motor_and_servo_stop_and_another_client_s_run_on) {
    auto killed = commander(0);
    auto other = commander(1);
    const uint32_t killed_id = node_id(*killed);
    killed->send_signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return board.motor(0).pwm == 0 && !board.servo(0).enabled; }));
    EXPECT_EQ(board.motor(0).direction, 0);
    EXPECT_TRUE(torbank->wait_for_stderr("notice: Node " + std::to_string(killed_id)
                                             + " left the bus; stopped what it commanded: motor 0 servo 0\n",
                                         Bound))
        << torbank->stderr_text();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(motor_running(1));
    EXPECT_TRUE(board.servo(1).enabled);

    other->send_signal(SIGTERM);
    EXPECT_TRUE(eventually([&] { return robot_safe(); }));
}

// A client that commanded a motor and then stopped it does not own it any more once a second
// client drives it: the first one leaving leaves the second one's command alone.
TEST_F(bus_client_end, only_the_last_commander_of_a_motor_stops_it_by_leaving) {
    auto first = commander(2);
    auto second = commander(2);
    // Each commander's motor and servo commands are logged as "port 2".
    ASSERT_TRUE(torbank->wait_for_stdout_count("port 2\n", 4, Bound)) << torbank->stdout_text();
    first->send_signal(SIGKILL);
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_TRUE(motor_running(2));
    second->send_signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return robot_safe(); }));
}

} // namespace
