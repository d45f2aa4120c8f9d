// Local peers that try to take the bus from the others: one that holds every connection it
// can, one that fills the gateway's table with made-up nodes. The real vanteld, torbank and
// vantel tool run as child processes; torbank drives the simulator. The system's daemons and
// every newcomer must still be served.

#include "gateway_fixture.hpp"
#include "support/wait.hpp"

#include <sim/simulator.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace reliability;

std::unique_ptr<child_process> vantel_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{pellar_test::build_path("tools/vantel")};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<child_process>(argv);
}

// Runs a program as another user (root and setpriv needed; the test is skipped otherwise).
std::unique_ptr<child_process> as_user(const std::string& uid, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<child_process>(argv);
}

bool can_run_as_other_users() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

class gateway_fairness : public ::testing::Test {
protected:
    void SetUp() override {
        // torbank may sound its alarm: a silent "aplay" first in PATH.
        const std::string aplay = _dir.file("aplay");
        std::ofstream(aplay) << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(aplay, std::filesystem::perms::owner_all);
        _hardware.start(_dir.file("spi.sock"));
    }
    void TearDown() override {
        _torbank.reset();
        _gateway.reset();
    }
    void start_torbank() {
        child_process::options opts;
        opts.env = {"PELLAR_SPI_DEVICE=" + _dir.file("spi.sock"), "PATH=" + _dir.path() + ":" + std::getenv("PATH")};
        _torbank =
            std::make_unique<child_process>(std::vector<std::string>{pellar_test::build_path("torbank/torbank")}, opts);
    }
    // A new `vantel echo` receives robot states: torbank is on the bus and a newcomer is heard.
    void expect_states_reach_a_new_client() {
        auto echo = vantel_tool({"echo", "robot/robot_states", "--count", "3"});
        EXPECT_EQ(echo->wait_exit(Wait), 0) << echo->stderr_text() << _torbank->stderr_text();
        EXPECT_NE(echo->stdout_text().find("\"update_count\""), std::string::npos) << echo->stderr_text();
    }

    pellar_test::temp_dir _dir;
    sim::simulator _hardware;
    std::unique_ptr<child_process> _gateway;
    std::unique_ptr<child_process> _torbank;
};

// Another user's process keeps trying to hold every place. With the default bounds its own
// per-user cap stops it; with that cap lifted, the places kept for the system's daemons do.
// Either way torbank joins while it holds them, rejoins after a kill, and a new tool is served.
struct slot_case {
    const char* name;
    std::vector<std::string> gateway_args;
    size_t most_held; // the hog's share of the places
};

class slot_hog : public gateway_fairness, public ::testing::WithParamInterface<slot_case> {};

TEST_P(slot_hog, one_user_holding_every_place_leaves_torbank_able_to_join_and_rejoin) {
    if (!can_run_as_other_users()) GTEST_SKIP() << "running the hog as another user needs root and setpriv";
    const slot_case& c = GetParam();
    _gateway = start_gateway({}, c.gateway_args);
    ASSERT_FALSE(HasFailure());
    auto hog =
        as_user("65534", {pellar_test::build_path("tests/reliability/slot_hog"), std::to_string(GatewayPort), "600"});
    ASSERT_TRUE(hog->wait_for_stdout("holding", Wait)) << hog->stderr_text();
    ASSERT_TRUE(_gateway->wait_for_stderr("Refused connection: user 65534", Wait)) << _gateway->stderr_text();
    std::this_thread::sleep_for(milliseconds(500));
    const long held = socket_count(_gateway->pid());

    start_torbank();
    expect_states_reach_a_new_client();
    _torbank->send_signal(SIGKILL);
    ASSERT_TRUE(_torbank->wait_exit(Wait).has_value());
    start_torbank();
    expect_states_reach_a_new_client();

    std::printf("fairness figures: %s: vanteld served %ld sockets while one user tried to hold 600\n", c.name, held);
    // Its two listening sockets beside the hog's; one refused may not be closed yet.
    EXPECT_LE(held, static_cast<long>(c.most_held) + 2 + 1);
    EXPECT_GE(held, static_cast<long>(c.most_held)) << "the hog could not even take its share";
    EXPECT_TRUE(hog->running());
}

INSTANTIATE_TEST_SUITE_P(gateway, slot_hog,
                         testing::Values(slot_case{"per_user_cap", {}, 128},
                                         slot_case{"reserved_places", {"--connections-per-user", "512"}, 512 - 32}),
                         [](const testing::TestParamInfo<slot_case>& info) { return std::string(info.param.name); });

// One process opens 5 connections and announces 1100 made-up live nodes on each, more than
// the gateway's table holds. A new `vantel echo` still gets states, and a new `vantel pub`
// motor command applies and is stopped by torbank when the tool leaves.
TEST_F(gateway_fairness, made_up_nodes_filling_the_table_deafen_no_newcomer) {
    _gateway = start_gateway();
    ASSERT_FALSE(HasFailure());
    start_torbank();
    expect_states_reach_a_new_client();

    std::vector<int> attackers;
    uint32_t id = 0x50000000u;
    for (int link = 0; link < 5; ++link) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        attackers.push_back(fd);
        std::string records;
        for (int i = 0; i < 1100; ++i) records += fake_record(id++, 1);
        size_t sent = 0;
        while (sent < records.size()) {
            const ssize_t put = ::send(fd, records.data() + sent, records.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(put, 0) << "the gateway closed an announcing peer";
            sent += static_cast<size_t>(put);
        }
    }
    ASSERT_TRUE(_gateway->wait_for_stderr("Node records over the limit of a link are dropped", Wait))
        << _gateway->stderr_text();
    std::this_thread::sleep_for(milliseconds(500));

    expect_states_reach_a_new_client();
    auto pub = vantel_tool(
        {"pub", "robot/set_motor_state", "{\"port\": 1, \"power\": 40, \"direction\": 2}", "--count", "10"});
    EXPECT_TRUE(pellar_test::eventually([&] { return _hardware.motor(1).pwm == 160; }, Wait))
        << "pwm " << _hardware.motor(1).pwm << "\n"
        << pub->stderr_text() << _torbank->stderr_text();
    EXPECT_EQ(pub->wait_exit(Wait), 0) << pub->stderr_text();
    EXPECT_TRUE(pellar_test::eventually([&] { return _hardware.motor(1).pwm == 0; }, Wait))
        << "the motor ran on after the tool left: " << _torbank->stderr_text();
    for (int fd : attackers) ::close(fd);
}

} // namespace
