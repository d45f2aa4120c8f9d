// Local peers that try to take the bus from the others: one that holds every connection it
// can, one that fills the gateway's table with made-up nodes. The real vanteld, torbank and
// vantel tool run as child processes; torbank drives the simulator. The system's daemons and
// every newcomer must still be served.

#include "gateway_fixture.hpp"
#include "support/bus_wait.hpp"
#include "support/wait.hpp"

#include <sim/simulator.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

namespace {

using namespace reliability;
using std::chrono::steady_clock;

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
    void SetUp() override { _hardware.start(_dir.file("spi.sock")); }
    void TearDown() override { _robot.reset(); }
    // Our own vanteld (a new one each time) beside the simulated co-processor.
    void start_gateway(const std::vector<std::string>& args = {}) {
        _robot = own_gateway_on(_hardware.socket_path(), args);
    }
    void start_torbank() { _robot->start_torbank(); }
    // A new `vantel echo` receives robot states: torbank is on the bus and a newcomer is heard.
    void expect_states_reach_a_new_client() {
        auto echo = vantel_tool({"echo", "robot/robot_states", "--count", "3"});
        EXPECT_EQ(echo->wait_exit(Wait), 0) << echo->stderr_text() << _robot->torbank().stderr_text();
        EXPECT_NE(echo->stdout_text().find("\"update_count\""), std::string::npos) << echo->stderr_text();
    }

    pellar_test::temp_dir _dir;
    sim::simulator _hardware;
    std::unique_ptr<pellar_test::robot> _robot;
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
    start_gateway(c.gateway_args);
    auto hog =
        as_user("65534", {pellar_test::build_path("tests/reliability/slot_hog"), std::to_string(GatewayPort), "600"});
    ASSERT_TRUE(hog->wait_for_stdout("holding", Wait)) << hog->stderr_text();
    ASSERT_TRUE(_robot->gateway().wait_for_stderr("Refused connection: user 65534", Wait))
        << _robot->gateway().stderr_text();
    std::this_thread::sleep_for(milliseconds(500));
    const long held = socket_count(_robot->gateway().pid());

    start_torbank();
    expect_states_reach_a_new_client();
    _robot->torbank().send_signal(SIGKILL);
    ASSERT_TRUE(_robot->torbank().wait_exit(Wait).has_value());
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
    start_gateway();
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
    ASSERT_TRUE(_robot->gateway().wait_for_stderr("Node records over the limit of a link are dropped", Wait))
        << _robot->gateway().stderr_text();
    std::this_thread::sleep_for(milliseconds(500));

    expect_states_reach_a_new_client();
    auto pub = vantel_tool(
        {"pub", "robot/set_motor_state", "{\"port\": 1, \"power\": 40, \"direction\": 2}", "--count", "10"});
    EXPECT_TRUE(pellar_test::eventually([&] { return _hardware.motor(1).pwm == 160; }, Wait))
        << "pwm " << _hardware.motor(1).pwm << "\n"
        << pub->stderr_text() << _robot->torbank().stderr_text();
    EXPECT_EQ(pub->wait_exit(Wait), 0) << pub->stderr_text();
    EXPECT_TRUE(pellar_test::eventually([&] { return _hardware.motor(1).pwm == 0; }, Wait))
        << "the motor ran on after the tool left: " << _robot->torbank().stderr_text();
    for (int fd : attackers) ::close(fd);
}

vantel::bson motor_command(int port, int power, int direction) {
    bson_t* doc = bson_new();
    bson_append_int32(doc, "port", -1, port);
    bson_append_int32(doc, "power", -1, power);
    bson_append_int32(doc, "direction", -1, direction);
    return vantel::bson(doc, true);
}

// One peer publishes about 50000 valid motor commands a second to motor 0. The gateway slows
// that publisher instead of closing torbank's connection at its queue bound: a stop of motor 2
// from another node reaches the simulator, torbank stays joined and its states keep coming.
TEST_F(gateway_fairness, a_command_flood_slows_its_publisher_and_a_stop_still_reaches_the_motor) {
    start_gateway();
    start_torbank();
    expect_states_reach_a_new_client();
    auto flooder = vantel::node::create_node("flooder");
    auto operator_node = vantel::node::create_node("operator");
    ASSERT_TRUE(flooder->start("127.0.0.1", GatewayPort).success());
    ASSERT_TRUE(operator_node->start("127.0.0.1", GatewayPort).success());
    auto flood = flooder->advertise("robot/set_motor_state");
    auto command = operator_node->advertise("robot/set_motor_state");
    size_t states = 0;
    auto watch = operator_node->subscribe(
        "robot/robot_states", [&](const vantel::bson&, void*) { ++states; }, nullptr);
    // What the operator sends besides its stop must not wait for the flood either.
    auto listener = vantel::node::create_node("listener");
    ASSERT_TRUE(listener->start("127.0.0.1", GatewayPort).success());
    size_t heard = 0;
    auto hear = listener->subscribe(
        "operator/news", [&](const vantel::bson&, void*) { ++heard; }, nullptr);
    auto news = operator_node->advertise("operator/news");
    ASSERT_TRUE(pellar_test::spin_until(
        [&] { return command->subscriber_count() > 0 && states > 0 && news->subscriber_count() > 0; }, Wait));
    ASSERT_TRUE(command->publish(motor_command(2, 30, 2)).success());
    ASSERT_TRUE(pellar_test::spin_until([&] { return _hardware.motor(2).pwm == 120; }, Wait));

    // Paced in steps of 1 ms, never catching up on steps a slow machine missed; what the
    // gateway does not take waits in this process.
    constexpr int PerMillisecond = 50;
    const auto flood_for = [&](milliseconds span, const std::function<bool()>& done) {
        const auto end = steady_clock::now() + span;
        auto next = steady_clock::now();
        unsigned long published = 0;
        while (steady_clock::now() < end && !done()) {
            for (int i = 0; i < PerMillisecond; ++i)
                (void)flood->publish(motor_command(0, static_cast<int>(published++ % 100) + 1, 2));
            (void)vantel::spinner::spin_once();
            next = std::max(next + milliseconds(1), steady_clock::now() - milliseconds(1));
            std::this_thread::sleep_until(next);
        }
        return published;
    };
    const size_t states_before = states;
    const unsigned long warmup = flood_for(milliseconds(3000), [] { return false; });
    const size_t states_during = states - states_before;
    const auto stop_sent = steady_clock::now();
    ASSERT_TRUE(command->publish(motor_command(2, 0, 0)).success());
    constexpr size_t News = 10;
    for (size_t i = 0; i < News; ++i) ASSERT_TRUE(news->publish(motor_command(0, 0, 0)).success());
    (void)flood_for(Wait, [&] { return heard == News; });
    const double news_ms = std::chrono::duration<double, std::milli>(steady_clock::now() - stop_sent).count();
    EXPECT_EQ(heard, News) << "the operator's link was held for the flood";
    // Generous: what was written to torbank before the stop (the gateway's queue bound and the
    // socket's buffer, tens of thousands of commands) must drain first, which takes torbank
    // milliseconds once it keeps only the newest command per motor.
    const constexpr auto StopBound = milliseconds(10000);
    (void)flood_for(StopBound, [&] { return _hardware.motor(2).pwm == 0; });
    const double stop_ms = std::chrono::duration<double, std::milli>(steady_clock::now() - stop_sent).count();
    std::printf("flood figures: %lu motor commands offered in 3 s (%.0f/s); robot states during the flood %.1f/s; "
                "the operator's next documents arrived after %.0f ms; its stop reached the simulator after %.0f ms\n",
                warmup, static_cast<double>(warmup) / 3, static_cast<double>(states_during) / 3, news_ms, stop_ms);
    EXPECT_EQ(_hardware.motor(2).pwm, 0) << "the stop never reached the motor";
    EXPECT_LT(stop_ms, static_cast<double>(StopBound.count()));
    flood.reset();
    flooder->stop();
    EXPECT_TRUE(pellar_test::spin_until([&] { return states > states_before + states_during + 5; }, Wait))
        << "no robot states after the flood";
    EXPECT_EQ(_robot->torbank().stderr_text().find("Lost the vantel master"), std::string::npos)
        << _robot->torbank().stderr_text();
    EXPECT_EQ(_robot->gateway().stderr_text().find("fell behind"), std::string::npos)
        << _robot->gateway().stderr_text();
    EXPECT_TRUE(_robot->torbank().running());
    watch.reset();
    command.reset();
    news.reset();
    hear.reset();
    operator_node->stop();
    listener->stop();
}

} // namespace
