// torbank against a co-processor that misbehaves and against a flood of malformed commands:
// it keeps publishing its state, reports each problem once per occurrence, and applies the
// next good command. The real vanteld and torbank run as child processes; the co-processor
// is a stand-in socket answered by the simulator.

#include "flaky_coprocessor.hpp"
#include "gateway_fixture.hpp"
#include "safe_state.hpp"
#include "support/bus_wait.hpp"

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>

namespace {

using namespace reliability;
using pellar_test::spin_for;
using pellar_test::spin_until;
using std::chrono::steady_clock;

const char* const Desync = "error: Error: DMA de-synchronized";

// Bad JSON records a non-fatal failure and yields an empty document, so the calling test runs on
// with that document but is already marked as failed. The length -1 tells libbson to read up to
// the terminating NUL.
vantel::bson from_json(const std::string& json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error);
    if (doc == nullptr) ADD_FAILURE() << "bad test JSON " << json << ": " << error.message;
    return doc ? vantel::bson(doc, true) : vantel::bson();
}

// Counts matches that do not overlap, since the search resumes behind the match just found: "aaaa"
// holds "aa" twice, not three times. `what` must not be empty, because the search would then never
// advance.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A bus node of the test process that counts torbank's state documents and publishes commands.
class bus_client {
public:
    bus_client() : _node(vantel::node::create_node("torbank_faults")) {
        EXPECT_TRUE(_node->start("127.0.0.1", GatewayPort).success());
        // The callbacks capture `this` and change plain members without a lock, so the counts move
        // only while this test's own thread spins the bus. A test that stops spinning sees stale
        // counts.
        _states = _node->subscribe(
            "robot/robot_states", [this](const vantel::bson&, void*) { ++_state_count; }, nullptr);
        _settings = _node->subscribe(
            "torbank/torbank_state",
            [this](const vantel::bson& doc, void*) {
                bson_iter_t delay;
                // An absent or differently typed "update_delay" is skipped. The set keeps a value
                // once seen, so even a single document with another delay is still visible at
                // TearDown.
                if (bson_iter_init_find(&delay, doc.raw(), "update_delay") && BSON_ITER_HOLDS_INT32(&delay))
                    _update_delays.insert(bson_iter_int32(&delay));
            },
            nullptr);
        _refusals = _node->subscribe(
            "torbank/command_errors",
            [this](const vantel::bson& doc, void*) {
                bson_iter_t error;
                // The refusal text itself is the key, so a test must ask for exactly the published
                // wording.
                if (bson_iter_init_find(&error, doc.raw(), "error") && BSON_ITER_HOLDS_UTF8(&error))
                    ++_refusal_counts[bson_iter_utf8(&error, nullptr)];
            },
            nullptr);
    }
    ~bus_client() {
        // The subscriptions go before the node stops and while the counters still exist, because
        // their callbacks write into this object.
        _states.reset();
        _settings.reset();
        _refusals.reset();
        _publishers.clear();
        _node->stop();
    }
    size_t states() const { return _state_count; }
    // Every "update_delay" torbank has published so far.
    const std::set<int32_t>& update_delays() const { return _update_delays; }
    // How many refusals with this text torbank has reported on the bus so far.
    size_t refusals(const std::string& text) const {
        // A lookup with find leaves the map unchanged, and a text that was never reported counts
        // as 0.
        auto found = _refusal_counts.find(text);
        return found == _refusal_counts.end() ? 0 : found->second;
    }

    // States received while spinning for `time`.
    size_t states_during(milliseconds time) {
        const size_t before = _state_count;
        spin_for(time);
        return _state_count - before;
    }
    // Publishes once torbank's subscription to `topic` is known here.
    bool publish(const std::string& topic, const vantel::bson& doc) {
        // The reference is to the slot in the map, so the publisher made on first use is stored
        // there and later calls for the topic reuse it. A flood of thousands of commands thus
        // advertises its topic once.
        std::shared_ptr<vantel::publisher>& publisher = _publishers[topic];
        if (!publisher) publisher = _node->advertise(topic);
        // Returns false if no subscriber shows up in time. Publishing earlier would send the
        // command to nobody, and the test would then wait for an effect that cannot come.
        if (!spin_until([&] { return publisher->subscriber_count() > 0; })) return false;
        return publisher->publish(doc).success();
    }

private:
    std::shared_ptr<vantel::node> _node;
    std::shared_ptr<vantel::subscriber> _states;
    std::shared_ptr<vantel::subscriber> _settings;
    std::shared_ptr<vantel::subscriber> _refusals;
    std::set<int32_t> _update_delays;
    std::map<std::string, size_t> _refusal_counts;
    std::map<std::string, std::shared_ptr<vantel::publisher>> _publishers;
    size_t _state_count = 0;
};

class torbank_faults : public ::testing::Test {
protected:
    void SetUp() override {
        _coprocessor = std::make_unique<flaky_coprocessor>(_dir.file("spi.sock"));
        pellar_test::robot_options options;
        options.device = _dir.file("spi.sock");
        options.estop_state = true;
        _robot = own_gateway(options);
        // The client subscribes before the daemon starts, so that it is listening when the first
        // settings are published.
        _client = std::make_unique<bus_client>();
        ASSERT_NO_FATAL_FAILURE(start_daemon());
    }
    // Also used for restarts. It waits for a state beyond the count at the start, because states
    // of an earlier daemon are already counted and a test for more than zero would pass at once. A
    // failed ASSERT only leaves this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void start_daemon() {
        _robot->start_torbank();
        const size_t states = _client->states();
        ASSERT_TRUE(spin_until([&] { return _client->states() > states; }))
            << _robot->torbank().stdout_text() << _robot->torbank().stderr_text();
    }
    // GoogleTest runs this even when SetUp failed halfway, hence the checks for members that were
    // never created.
    void TearDown() override {
        // Faults of the link or of commands never change the daemon's settings.
        if (_client) {
            // Comparing whole sets also fails when no settings document arrived at all, not just
            // when a second value turned up.
            EXPECT_EQ(_client->update_delays(), std::set<int32_t>{15000});
        }
        if (_robot && _robot->has_torbank()) {
            // Checked before the stop below, since afterwards a daemon that ended by itself could
            // not be told from one that was stopped.
            EXPECT_TRUE(_robot->torbank().running()) << "torbank ended: " << _robot->torbank().stderr_text();
            _robot->stop_torbank();
        }
        // Reverse order of SetUp: the client leaves while the gateway still exists, and the
        // co-processor goes last.
        _client.reset();
        _robot.reset();
        _coprocessor.reset();
    }

    // A motor command torbank must apply: port 2 at power `power` gives PWM 4 * power.
    void expect_good_command_applied(int power) {
        // Choose a power the motor does not have yet in this test. With the old value the wait
        // below would pass at once, without showing that this command arrived.
        const std::string command = "{\"port\": 2, \"power\": " + std::to_string(power) + "}";
        ASSERT_TRUE(_client->publish("robot/set_motor_state", from_json(command)));
        EXPECT_TRUE(spin_until([&] { return _coprocessor->hardware().motor(2).pwm == 4 * power; }))
            << "pwm " << _coprocessor->hardware().motor(2).pwm << "\n"
            << _robot->torbank().stderr_text();
    }

    // Declared first and so destroyed last, after the members that use the socket inside it.
    pellar_test::temp_dir _dir;
    std::unique_ptr<flaky_coprocessor> _coprocessor;
    std::unique_ptr<pellar_test::robot> _robot;
    std::unique_ptr<bus_client> _client;
};

// The out-of-step replies are all alike, so their report is written once and the repeats held
// back (counted when its 10 s have passed).
TEST_F(torbank_faults, out_of_step_replies_are_reported_without_a_flood_and_the_cycle_goes_on) {
    _coprocessor->answer_out_of_step(true);
    const size_t states = _client->states_during(milliseconds(1000));
    _coprocessor->answer_out_of_step(false);
    // Leaves time for a report still under way to reach the captured standard error before it is
    // counted.
    spin_for(milliseconds(300));
    const uint64_t replies = _coprocessor->out_of_step_replies();
    const size_t reports = occurrences(_robot->torbank().stderr_text(), Desync);
    std::printf("torbank figures: %zu states published during 1 s of out-of-step replies; %llu such replies, "
                "%zu reports\n",
                states, static_cast<unsigned long long>(replies), reports);
    EXPECT_GE(states, 10u);
    // At least two bad replies are needed for the next check to mean anything: a single report for
    // a single reply would not show that repeats are held back.
    EXPECT_GT(replies, 1u);
    EXPECT_EQ(reports, 1u) << _robot->torbank().stderr_text();
    expect_good_command_applied(50);
}

TEST_F(torbank_faults, a_coprocessor_that_goes_away_and_comes_back_is_used_again) {
    _coprocessor->go_away();
    const size_t states = _client->states_during(milliseconds(1000));
    // A missing co-processor may show up as a reply out of step or as a failed transfer call, so
    // both reports count. Their number is not fixed, and the test asks only for at least one.
    const size_t reports = occurrences(_robot->torbank().stderr_text(), Desync)
        + occurrences(_robot->torbank().stderr_text(), "Error (SPI_IOC_MESSAGE)");
    _coprocessor->come_back();
    std::printf("torbank figures: %zu states published during 1 s without co-processor; %zu failed exchanges "
                "reported\n",
                states, reports);
    EXPECT_GE(states, 10u);
    EXPECT_GT(reports, 0u);
    expect_good_command_applied(60);
}

TEST_F(torbank_faults, ten_thousand_malformed_commands_are_each_reported_and_the_next_good_one_applies) {
    // `report` serves both as the refusal text on the bus and, behind "warning: ", as the line on
    // standard error. It must differ between the kinds, because refusals are counted by text
    // alone.
    struct bad_command {
        const char* topic;
        const char* json;
        const char* report;
    };
    // Covers missing keys and wrong types: a string or a double where an integer belongs, and an
    // integer where a boolean belongs.
    const bad_command kinds[] = {
        {"robot/set_motor_state", "{\"port\": \"2\", \"power\": 10}", "key port has the wrong type"},
        {"robot/set_motor_state", "{\"power\": 10}", "required key port not found in bson document"},
        {"robot/set_motor_state", "{\"port\": 0, \"mode\": 1.0}", "key mode has the wrong type"},
        {"robot/set_pid_state", "{\"port\": 1, \"p\": 1, \"i\": 1, \"d\": 1, \"pd\": 1, \"id\": 1}",
         "required key dd not found in bson document"},
        {"robot/set_digital_state", "{\"port\": 1, \"value\": 1}", "key value has the wrong type"},
        {"robot/set_servo_state", "{\"port\": 1, \"enabled\": 1}", "key enabled has the wrong type"},
        {"torbank/set_torbank_state", "{\"update_delay\": 1.5}", "key update_delay has the wrong type"},
    };
    constexpr size_t Count = 10000;
    constexpr size_t Kinds = sizeof kinds / sizeof kinds[0];
    const uint64_t frames_before = _coprocessor->frames();
    const size_t states_before = _client->states();
    for (size_t i = 0; i < Count; ++i) {
        const bad_command& bad = kinds[i % Kinds];
        ASSERT_TRUE(_client->publish(bad.topic, from_json(bad.json))) << i;
        // Takes in states and refusals during the flood instead of leaving them all to the wait
        // after it.
        if (i % 20 == 0) (void)vantel::spinner::spin_once();
    }
    size_t reported = 0;
    // The result is not checked here. After a timeout the checks per kind below fail and name the
    // refusal that fell short.
    spin_until(
        [&] {
            // `refusals` returns running totals, so the sum starts from zero on every pass;
            // otherwise earlier refusals would be added again.
            reported = 0;
            for (const bad_command& bad : kinds) reported += _client->refusals(bad.report);
            return reported >= Count;
        },
        milliseconds(60000));
    const size_t states = _client->states() - states_before;
    const std::string err = _robot->torbank().stderr_text();
    std::printf("torbank figures: %zu malformed commands sent, %zu reported, %zu states published meanwhile, "
                "%llu exchanges\n",
                Count, reported, states, static_cast<unsigned long long>(_coprocessor->frames() - frames_before));
    // Each refusal is reported on the bus; on standard error a flood of the same refusal is
    // held back to a line every few seconds, which says how many it held back.
    for (size_t k = 0; k < Kinds; ++k) {
        // The kinds are sent in turn, so the first ones get the remainder: 10000 is 7 * 1428 + 4,
        // which makes 1429 for the first four and 1428 for the other three. Equality catches both
        // lost and doubled reports.
        EXPECT_EQ(_client->refusals(kinds[k].report), Count / Kinds + (k < Count % Kinds ? 1 : 0)) << kinds[k].report;
        const size_t lines = occurrences(err, std::string("warning: ") + kinds[k].report);
        EXPECT_GE(lines, 1u) << kinds[k].report << "\n" << err;
        EXPECT_LE(lines, 10u) << kinds[k].report << "\n" << err;
    }
    // Applied commands are logged on standard output with their port. This has to come before the
    // good command at the end, which is logged the same way.
    EXPECT_EQ(occurrences(_robot->torbank().stdout_text(), "port "), 0u) << "a malformed command was applied";
    EXPECT_GT(states, 0u);
    expect_good_command_applied(70);
}

// A torbank that dies without running any of its code leaves the robot at rest: its watcher
// writes the safe state, and the next torbank's first frame is the safe state again.
TEST_F(torbank_faults, a_killed_torbank_leaves_the_motors_still_and_the_next_one_starts_from_all_off) {
    for (int port = 0; port < 4; ++port) {
        const std::string command = "{\"port\": " + std::to_string(port) + ", \"power\": 50, \"direction\": 2}";
        ASSERT_TRUE(_client->publish("robot/set_motor_state", from_json(command)));
        ASSERT_TRUE(_client->publish("robot/set_servo_state",
                                     from_json("{\"port\": " + std::to_string(port) + ", \"enabled\": true}")));
    }
    sim::simulator& board = _coprocessor->hardware();
    auto all_still = [&] {
        for (unsigned port = 0; port < 4; ++port)
            if (board.motor(port).speed() != 0.0 || board.servo(port).enabled) return false;
        return true;
    };
    // Port 3 is commanded last. Without this wait the kill could hit a robot that has not moved
    // yet, where `all_still` holds without anyone stopping it.
    ASSERT_TRUE(spin_until([&] { return board.motor(3).speed() != 0.0 && board.servo(3).enabled; }));
    const steady_clock::time_point killed = steady_clock::now();
    // SIGKILL cannot be caught, so no handler or destructor of torbank gets to run.
    _robot->torbank().send_signal(SIGKILL);
    EXPECT_TRUE(pellar_test::eventually(all_still, milliseconds(1000)));
    std::printf("torbank figures: motors still %.1f ms after kill -9 of torbank\n",
                std::chrono::duration<double, std::milli>(steady_clock::now() - killed).count());
    // Death by a signal is reported in the shell's manner as 128 plus its number, here 137.
    EXPECT_EQ(_robot->torbank().wait_exit(Wait), 128 + SIGKILL);
    EXPECT_TRUE(_robot->torbank().wait_for_stderr("notice: torbank ended; motors off and servos disabled\n", Wait))
        << _robot->torbank().stderr_text();

    // Whatever runs when the next torbank starts, its first frame stops it all.
    sim_test::set_everything_going(board, sim_test::views::rev3);
    // The number of connections so far is the index of the next one's first frame. With 2
    // recorded, the new daemon's frame is frames[2], and the check after the restart makes sure
    // that it exists.
    const size_t connections = _coprocessor->first_frames().size();
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::vector<std::vector<uint8_t>> frames = _coprocessor->first_frames();
    ASSERT_GT(frames.size(), connections);
    // By now the real board has received later frames too. Replaying the first one alone on a
    // second simulator with everything going shows that this frame by itself brings the safe
    // state.
    sim::simulator replay;
    sim_test::set_everything_going(replay, sim_test::views::rev3);
    (void)replay.exchange(frames[connections].data(), frames[connections].size());
    sim_test::expect_safe_state_beside_untouched_registers(replay);
    EXPECT_TRUE(all_still());
    // rfind with position 0 matches only at the very start, so the notice must come before
    // anything else the new process writes there.
    EXPECT_EQ(
        _robot->torbank().stderr_text().rfind("notice: Starting from the safe state: motors off, servos disabled\n", 0),
        0u)
        << _robot->torbank().stderr_text();
}

TEST_F(torbank_faults, sigterm_stops_the_robot_and_ends_torbank_with_status_0) {
    // Sets PWM 160 first, so that the 0 expected after the signal is a real change.
    expect_good_command_applied(40);
    _robot->torbank().send_signal(SIGTERM);
    EXPECT_EQ(_robot->torbank().wait_exit(Wait), 0);
    EXPECT_EQ(_coprocessor->hardware().motor(2).pwm, 0);
    EXPECT_TRUE(_robot->torbank().wait_for_stderr("notice: Stopped by signal 15: motors off, servos disabled\n", Wait))
        << _robot->torbank().stderr_text();
    // TearDown expects a running torbank, and this also shows that one can start after an orderly
    // stop.
    ASSERT_NO_FATAL_FAILURE(start_daemon());
}

// Commands that waited in the queues while torbank could not read them (here: stopped)
// are dropped, not applied late; the next timely one applies.
TEST_F(torbank_faults, a_command_that_arrives_late_is_dropped_with_a_warning) {
    expect_good_command_applied(20);
    // A stopped process keeps its connections open, so the command below still finds its
    // subscriber and waits unread.
    _robot->torbank().send_signal(SIGSTOP);
    ASSERT_TRUE(_client->publish("robot/set_motor_state", from_json("{\"port\": 2, \"power\": 90}")));
    // Well beyond the 500 ms limit, so that the command is too old once torbank resumes.
    spin_for(milliseconds(1200));
    _robot->torbank().send_signal(SIGCONT);
    EXPECT_TRUE(_robot->torbank().wait_for_stderr(
        "warning: Dropped a motor or servo command that arrived more than 500 ms late\n", Wait))
        << _robot->torbank().stderr_text();
    // Gives a late command time to show up on the motor: PWM must stay at 80 and not become 360.
    spin_for(milliseconds(200));
    EXPECT_EQ(_coprocessor->hardware().motor(2).pwm, 4 * 20);
    expect_good_command_applied(30);
}

// A client that floods one motor with commands through the real gateway: torbank keeps
// publishing, applies only the newest of each pass, and the stop that ends the flood is
// applied promptly and never overwritten by a command of the flood after it.
TEST_F(torbank_faults, a_command_flood_ends_with_its_last_command_applied_and_nothing_after_it) {
    constexpr int Flood = 20000;
    const size_t states_before = _client->states();
    const steady_clock::time_point start = steady_clock::now();
    for (int i = 0; i < Flood; ++i) {
        // Power runs from 1 to 99 and starts over, never reaching 0, and the direction is never 0
        // either. Any flood command applied after the stop would therefore show as a nonzero
        // direction.
        const std::string command = "{\"port\": 1, \"power\": " + std::to_string(1 + i % 99) + ", \"direction\": 2}";
        ASSERT_TRUE(_client->publish("robot/set_motor_state", from_json(command))) << i;
        if (i % 100 == 0) (void)vantel::spinner::spin_once();
    }
    const steady_clock::time_point stop_sent = steady_clock::now();
    ASSERT_TRUE(_client->publish("robot/set_motor_state", from_json("{\"port\": 1, \"stop\": true}")));
    sim::simulator& board = _coprocessor->hardware();
    EXPECT_TRUE(spin_until([&] { return board.motor(1).direction == 0; }));
    const double stop_ms = std::chrono::duration<double, std::milli>(steady_clock::now() - stop_sent).count();
    const double flood_s = std::chrono::duration<double>(stop_sent - start).count();
    size_t moved_after_stop = 0;
    const steady_clock::time_point watch_end = steady_clock::now() + milliseconds(500);
    while (steady_clock::now() < watch_end) {
        // Adds 1 for each look that finds the motor driven, so it counts samples and not commands.
        moved_after_stop += board.motor(1).direction != 0;
        (void)vantel::spinner::spin_once();
    }
    const std::string out = _robot->torbank().stdout_text();
    std::printf("torbank figures: %d motor commands in %.2f s (%.0f/s), %zu applied, %zu states meanwhile; stop "
                "applied %.1f ms after the flood\n",
                Flood, flood_s, Flood / flood_s, occurrences(out, "port 1\n"), _client->states() - states_before,
                stop_ms);
    EXPECT_EQ(moved_after_stop, 0u);
    EXPECT_GT(_client->states(), states_before);
    // Fewer log lines than commands sent shows that torbank skipped superseded ones instead of
    // working through them all.
    EXPECT_LT(occurrences(out, "port 1\n"), static_cast<size_t>(Flood));
}

TEST(torbank_options, help_prints_usage_and_starts_nothing) {
    child_process help({pellar_test::build_path("torbank/torbank"), "--help"});
    EXPECT_EQ(help.wait_exit(Wait), 0);
    (void)help.wait_for_stdout("default /var/lib/pellar/estop-latch)", Wait);
    EXPECT_EQ(help.stdout_text().rfind("usage: torbank [--estop-state FILE]\n", 0), 0u) << help.stdout_text();
    EXPECT_EQ(help.stderr_text(), "");
    // A shortened option name is not accepted for --estop-state; it ends with the usage status 2.
    child_process wrong({pellar_test::build_path("torbank/torbank"), "--estop"});
    EXPECT_EQ(wrong.wait_exit(Wait), 2);
}

} // namespace
