// What a bus client commanded through torbank stops when the client leaves the bus, however
// it left; what another client commanded runs on.

#include "safety_fixture.hpp"

#include <atomic>
#include <csignal>
#include <thread>

using namespace pellar_test;

namespace {

class bus_client_end : public robot_test {
protected:
    void SetUp() override {
        robot_test::SetUp();
        bus = std::make_unique<robot>(on_board());
    }
    void TearDown() override {
        bus.reset();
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

    // `vantel ARGS...`.
    static std::unique_ptr<child_process> tool(std::vector<std::string> args) {
        args.insert(args.begin(), build_path("tools/vantel"));
        return std::make_unique<child_process>(args);
    }
    // A `vantel pub` that drives motor `port` forward ten times a second, with `extra` options.
    static std::unique_ptr<child_process> driver(unsigned port, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"pub",
                                         "robot/set_motor_state",
                                         R"({"port": )" + std::to_string(port) + R"(, "power": 50, "direction": 2})",
                                         "--count",
                                         "600",
                                         "--rate",
                                         "10"};
        args.insert(args.end(), extra.begin(), extra.end());
        return tool(args);
    }
    // Stays true for `span`, looked at every 10 ms.
    template <typename Condition>
    static bool holds_for(Condition condition, milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (!condition()) return false;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    std::unique_ptr<robot> bus;
};

// The simulator's whole model at one moment: all four motors and servos driven, all safe, or
// some of each.
enum class robot_seen { driven, safe, partly };
robot_seen classify(const sim::physical_model& model) {
    unsigned driven = 0, safe = 0;
    for (unsigned port = 0; port < 4; ++port) {
        const sim::motor_state& m = model.motors[port];
        const bool servo = model.servos[port].enabled;
        if (m.pwm != 0 && servo) ++driven;
        if (m.mode == 0 && m.direction == 0 && m.pwm == 0 && !servo) ++safe;
    }
    return driven == 4 ? robot_seen::driven : safe == 4 ? robot_seen::safe : robot_seen::partly;
}

TEST_F(bus_client_end, vantel_stop_stops_every_motor_and_servo_in_one_frame) {
    std::vector<std::unique_ptr<child_process>> commanders;
    for (unsigned port = 0; port < 4; ++port) commanders.push_back(commander(port));
    ASSERT_TRUE(all_driven());
    // Watches every model the simulator goes through: one frame goes from all driven to all
    // safe, port by port commands would show some ports stopped and others not.
    std::atomic<bool> watching{true};
    std::atomic<unsigned> partly{0};
    std::thread watcher([&] {
        while (watching) {
            if (classify(board.snapshot()) == robot_seen::partly) ++partly;
            std::this_thread::yield();
        }
    });
    auto stop = tool({"stop", "--timeout", "10"});
    const std::optional<int> status = stop->wait_exit(Bound);
    watching = false;
    watcher.join();
    EXPECT_EQ(status, 0) << stop->stderr_text();
    EXPECT_TRUE(robot_safe());
    EXPECT_EQ(partly.load(), 0u);
    // Stopping a robot that stands still is one more frame and no error.
    auto again = tool({"stop", "--timeout", "10"});
    EXPECT_EQ(again->wait_exit(Bound), 0) << again->stderr_text();
}

TEST_F(bus_client_end, vantel_stop_without_torbank_exits_1_with_the_reason) {
    bus->stop_torbank();
    auto stop = tool({"stop", "--timeout", "1"});
    EXPECT_EQ(stop->wait_exit(Bound), 1);
    EXPECT_NE(stop->stderr_text().find("torbank does not take robot/stop"), std::string::npos) << stop->stderr_text();
}

// A commander that hangs but keeps its connection: its leased motor stops once the lease runs
// out, while a motor whose lease is renewed every 100 ms runs on.
TEST_F(bus_client_end, a_frozen_commander_s_leased_motor_stops_and_a_renewed_one_runs_on) {
    auto frozen = driver(0, {"--lease", "200"});
    auto renewed = driver(1, {"--lease", "200"});
    ASSERT_TRUE(eventually([&] { return motor_running(0) && motor_running(1); }));
    // The state says who is leased and for how much longer.
    auto state = tool({"echo", "robot/robot_states", "-n", "1", "--field", "motor_states.motor_state.1"});
    ASSERT_EQ(state->wait_exit(Bound), 0) << state->stderr_text();
    EXPECT_NE(state->stdout_text().find(R"("leased" : true)"), std::string::npos) << state->stdout_text();
    const size_t left = state->stdout_text().find(R"("lease_left_ms" : )");
    ASSERT_NE(left, std::string::npos) << state->stdout_text();
    const int left_ms = std::stoi(state->stdout_text().substr(left + 18));
    EXPECT_GT(left_ms, 0);
    EXPECT_LE(left_ms, 200);
    // With the link kept busy by another client's servo commands, the lease still ends.
    auto busy =
        tool({"pub", "robot/set_servo_state", R"({"port": 3, "position": 700})", "--count", "2000", "--rate", "500"});
    frozen->send_signal(SIGSTOP);
    EXPECT_TRUE(eventually([&] { return board.motor(0).pwm == 0; }, milliseconds(2000)));
    EXPECT_TRUE(bus->torbank().wait_for_stderr("lease of motor 0 ran out\n", Bound)) << bus->torbank().stderr_text();
    EXPECT_TRUE(holds_for([&] { return motor_running(1); }, milliseconds(1000)));
    EXPECT_EQ(bus->torbank().stderr_text().find("lease of motor 1"), std::string::npos) << bus->torbank().stderr_text();
    frozen->send_signal(SIGCONT);
}

// Commands of another client, without a lease, do not keep someone else's lease alive.
TEST_F(bus_client_end, another_client_s_commands_do_not_extend_a_lease) {
    auto leaser = driver(2, {"--lease", "300"});
    ASSERT_TRUE(eventually([&] { return motor_running(2); }));
    leaser->send_signal(SIGSTOP);
    auto other = driver(2);
    EXPECT_TRUE(bus->torbank().wait_for_stderr("lease of motor 2 ran out\n", Bound)) << bus->torbank().stderr_text();
    leaser->send_signal(SIGCONT);
}

TEST_F(bus_client_end, bad_leases_are_refused_with_the_contract_s_words) {
    for (const char* lease : {"0", "-5", "10001"}) {
        auto pub = tool(
            {"pub", "robot/set_motor_state", R"({"port": 3, "power": 50})", "--lease", lease, "--report-wait", "10"});
        EXPECT_EQ(pub->wait_exit(Bound), 1) << lease;
        EXPECT_NE(pub->stderr_text().find("torbank refused the command: key lease_ms is out of range"),
                  std::string::npos)
            << lease << ": " << pub->stderr_text();
    }
    EXPECT_EQ(board.motor(3).pwm, 0);
}

TEST_F(bus_client_end, a_killed_client_s_motor_and_servo_stop_and_another_client_s_run_on) {
    auto killed = commander(0);
    auto other = commander(1);
    const uint32_t killed_id = node_id(*killed);
    killed->send_signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return board.motor(0).pwm == 0 && !board.servo(0).enabled; }));
    EXPECT_EQ(board.motor(0).direction, 0);
    EXPECT_TRUE(bus->torbank().wait_for_stderr("notice: Node " + std::to_string(killed_id)
                                                   + " left the bus; stopped what it commanded: motor 0 servo 0\n",
                                               Bound))
        << bus->torbank().stderr_text();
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
    ASSERT_TRUE(bus->torbank().wait_for_stdout_count("port 2\n", 4, Bound)) << bus->torbank().stdout_text();
    first->send_signal(SIGKILL);
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_TRUE(motor_running(2));
    second->send_signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return robot_safe(); }));
}

} // namespace
