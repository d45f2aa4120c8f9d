// The programs that reach the robot state daemon over the bus: with nothing listening on
// the gateway port, and with the real vanteld and torbank running on the simulator.

#include "program_fixture.hpp"
#include "support/bus_wait.hpp"
#include "support/robot.hpp"

#include <torbank/state_keys.hpp>
#include <vantel/vantel.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace pellar_test;

namespace {

namespace topic = torbank_keys::topic;

// CannotJoin is built from GatewayPort and must stay below it, since globals of one file are
// initialised in order.
const uint16_t GatewayPort = gateway_port();
const std::string CannotJoin =
    "error: libpellar: cannot join the bus at 127.0.0.1:" + std::to_string(GatewayPort) + ": ";

// Output without the bus's "NODE ID" line, which a program prints when it joins.
std::vector<std::string> lines_after_node_id(const child_process& program) {
    // rfind() with position 0 matches only at the start of a line, so a line that merely contains
    // the text stays. Output of a program that never joined passes through whole.
    std::vector<std::string> lines;
    for (const auto& line : program.stdout_lines())
        if (line.rfind("NODE ID: ", 0) != 0) lines.push_back(line);
    return lines;
}

// Holds the gateway-port lock, so nothing of this test suite listens on the port meanwhile.
class without_daemon : public program_test {
protected:
    void SetUp() override {
        program_test::SetUp();
        ASSERT_FALSE(wait_for_tcp_port(GatewayPort, milliseconds(1)))
            << "something outside the gateway-port lock listens on 127.0.0.1:" << GatewayPort;
    }
};

TEST_F(without_daemon, getters_answer_0_at_once_and_setters_go_nowhere) {
    // All four start before the first wait, so their running times overlap. Only version_test_c is
    // waited for to its end; the others are judged by what they have printed so far.
    auto version = run("version_test_c", {FastSleeps});
    auto battery = run("battery_test", {FastSleeps});
    auto delay = run("torbank_delay_test_c");
    auto alarm = run("torbank_lv_alarm_test_c");
    ASSERT_EQ(version->wait_exit(Wait), 0);
    EXPECT_EQ(lines_after_node_id(*version), std::vector<std::string>(10, "0"));
    EXPECT_NE(version->stderr_text().find(CannotJoin), std::string::npos) << version->stderr_text();

    EXPECT_TRUE(battery->wait_for_stdout("0.000000\n0.000000\n", Wait));
    EXPECT_TRUE(alarm->wait_for_stdout("set_low_volt_threshold(9.000000)\n", Wait));
    // No exchange counted in a second: the per-sample time divides by zero.
    ASSERT_TRUE(delay->wait_for_stdout(" publishes: ", Wait)) << delay->stdout_text();
    const auto lines = lines_after_node_id(*delay);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "set_robot_update_delay(1)");
    EXPECT_EQ(lines[1], "0 samples 0 publishes:   inf uS per sample average (0.000000 Hz)");
}

TEST_F(without_daemon, comm_speed_test_reports_levels_out_of_range_and_the_time_per_reading) {
    auto program = run("comm_speed_test");
    ASSERT_TRUE(program->wait_for_stdout(" uS per sample average (", Wait));
    const auto lines = lines_after_node_id(*program);
    ASSERT_GE(lines.size(), 101u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(lines[i], "0.000000");
    double average = 0, hertz = 0;
    EXPECT_EQ(std::sscanf(lines[100].c_str(), "%lf uS per sample average (%lf Hz)", &average, &hertz), 2) << lines[100];
    // Microseconds per reading times readings per second is 1e6, for example 50 uS and 20000 Hz;
    // the tolerance of 0.1 % takes up the rounding of the printed numbers.
    EXPECT_NEAR(average * hertz, 1e6, 1e3);
    // 0x1000 is 1 << 12, the bit of port 12 in the directions; a lit LED at this moment is
    // accepted as well.
    EXPECT_TRUE(sim.led() || (sim.digital_directions() & 0x1000)) << "port 12 was made an output";
}

TEST_F(without_daemon, with_a_gateway_but_no_daemon_getters_wait_for_a_state_then_answer_0) {
    robot_options gateway_only;
    gateway_only.simulator = gateway_only.torbank = false;
    robot bus(gateway_only);
    // Taken after the gateway is up, so its start does not count towards the wait that the lower
    // bound below checks.
    const auto start = std::chrono::steady_clock::now();
    auto version = run("version_test_c", {FastSleeps});
    ASSERT_EQ(version->wait_exit(Wait), 0) << version->stderr_text();
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(1900)) << "the first getter waited";
    EXPECT_EQ(lines_after_node_id(*version), std::vector<std::string>(10, "0"));
    // Tells this case from the one without a gateway: the zeros are the same, but here the program
    // did join.
    EXPECT_EQ(version->stderr_text().find(CannotJoin), std::string::npos);
}

// vanteld and torbank on this test's simulator, and a bus node of the test that watches
// the daemon's settings.
class with_daemon : public program_test {
protected:
    void SetUp() override {
        program_test::SetUp();
        // The robot's own simulator is off and its device is the fixture's sim, so a test can set
        // what the daemon reads. torbank is left out here and started below.
        robot_options options;
        options.simulator = options.torbank = false;
        options.device = sim.socket_path();
        bus = std::make_unique<robot>(options);
        node = vantel::node::create_node("programs_test");
        ASSERT_TRUE(node->start("127.0.0.1", GatewayPort).success());
        // Subscribed before torbank starts, so its first settings document is not missed; the wait
        // below holds back the test body until one has arrived.
        watcher = node->subscribe(
            topic::TorbankState, [this](const vantel::bson& doc, void*) { settings.push_back(doc); }, nullptr);

        bus->start_torbank();
        ASSERT_TRUE(spin_until([&] { return !settings.empty(); })) << bus->torbank().stderr_text();
    }
    void TearDown() override {
        // Also runs when SetUp() stopped at a failed assertion, hence the null checks. The daemon
        // goes first and bus, which holds the gateway, last, after the node has stopped.
        if (bus) bus->stop_torbank();
        watcher.reset();
        if (node) node->stop();
        bus.reset();
    }

    // A field of the daemon's latest settings document.
    double latest_setting(const char* key) {
        bson_iter_t iter;
        // NAN equals nothing, so a comparison inside spin_until stays false until the key arrives.
        // Integers are converted, so update_delay can be compared with 1 whichever number type
        // carries it.
        if (settings.empty() || !bson_iter_init_find(&iter, settings.back().raw(), key)) return NAN;
        return BSON_ITER_HOLDS_DOUBLE(&iter) ? bson_iter_double(&iter) : bson_iter_as_int64(&iter);
    }

    std::unique_ptr<robot> bus;
    std::shared_ptr<vantel::node> node;
    std::shared_ptr<vantel::subscriber> watcher;
    // Declared last, so destroyed first; by then TearDown() has dropped the watcher, whose
    // callback appends here.
    std::vector<vantel::bson> settings;
};

TEST_F(with_daemon, version_and_battery_come_from_the_state_document) {
    sim.set_firmware_version(261);
    sim.set_battery_raw(800);
    auto version = run("version_test_c", {FastSleeps});
    auto battery = run("battery_test");
    // The 1 ms wait makes this a poll: spin_until gets control back between tries, which a single
    // wait_exit(Wait) would not allow.
    ASSERT_TRUE(spin_until([&] { return version->wait_exit(milliseconds(1)).has_value(); }));
    EXPECT_EQ(lines_after_node_id(*version), std::vector<std::string>(10, "261"));
    ASSERT_TRUE(spin_until([&] { return lines_after_node_id(*battery).size() >= 1; }));
    // 7.236 V for 800 raw is 0.009045 V a step, so the tolerance catches a reading one step off.
    EXPECT_NEAR(std::stod(lines_after_node_id(*battery).front()), 7.236, 0.001);
}

TEST_F(with_daemon, delay_and_threshold_settings_reach_the_daemon) {
    auto alarm = run("torbank_lv_alarm_test_c");
    ASSERT_TRUE(spin_until([&] { return latest_setting("low_voltage_threshold") == 9.0; }))
        << alarm->stdout_text() << alarm->stderr_text();
    alarm.reset();

    auto delay = run("torbank_delay_test_c");
    ASSERT_TRUE(spin_until([&] { return latest_setting("update_delay") == 1; }));
    ASSERT_TRUE(
        spin_until([&] { return delay->stdout_text().find(" publishes: ") != std::string::npos; }, milliseconds(3000)));
    size_t samples = 0, publishes = 0;
    const auto lines = lines_after_node_id(*delay);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "set_robot_update_delay(1)");
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "%zu samples %zu publishes:", &samples, &publishes), 2) << lines[1];
    // The default delay of 15 ms allows under 67 cycles a second.
    EXPECT_GT(samples, 100u);
    EXPECT_GT(publishes, 100u);
}

// The library's bus node rejoins a gateway killed and started again: a running program's
// getters follow the daemon's states once more.
TEST_F(with_daemon, a_running_program_follows_the_daemon_again_after_the_gateway_restarts) {
    sim.set_battery_raw(800);
    auto battery = run("battery_test");
    const auto printed = [&](const std::string& volts) {
        // Searches everything printed since the program started, so the voltages before and after
        // the restart must differ for the second call to prove anything.
        return spin_until([&] { return battery->stdout_text().find(volts) != std::string::npos; });
    };
    ASSERT_TRUE(printed("7.236")) << battery->stdout_text();
    bus->gateway().send_signal(SIGKILL);
    ASSERT_TRUE(bus->gateway().wait_exit(Wait).has_value());
    // Changed while the gateway is down: 900 * 0.009045 is about 8.14, which appears only once
    // both the daemon and the program are back on the bus.
    sim.set_battery_raw(900);
    bus->start_gateway();
    EXPECT_TRUE(printed("8.14")) << battery->stdout_text() << battery->stderr_text();
}

} // namespace
