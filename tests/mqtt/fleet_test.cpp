// Two simulated robots on one real broker, each bridged by vantel-mqtt: states, commands,
// refusals, presence and outages, all seen from MQTT clients of the test.

#include "mqtt_fixture.hpp"
#include "support/bus_wait.hpp"

#include <torbank/state_keys.hpp>

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace mqtt_test;
using pellar_test::child_process;
using pellar_test::spin_for;
using pellar_test::spin_until;
namespace topic = torbank_keys::topic;
using std::chrono::steady_clock;

// Both gateways run at the same time in some tests, so robot B takes the next port number. PortB
// is computed from PortA and must stay below it, since these are initialized in order of
// definition.
const uint16_t PortA = pellar_test::gateway_port();
const uint16_t PortB = PortA + 1;

// Returns the word after the first word equal to `name` in a reply split at white space: "pwm 40"
// gives "40" for `pwm`. The result is empty when the name is absent or is the last word.
std::string field(const std::string& reply, const std::string& name) {
    std::istringstream words(reply);
    for (std::string word; words >> word;)
        if (word == name && words >> word) return word;
    return "";
}

// Reads one top-level number from JSON text. A missing key gives -1 quietly, while text that does
// not parse also records a test failure, so callers can use the result without checking it.
int64_t int_in(const std::string& json, const char* key) {
    bson_error_t error;
    bson_t* doc =
        bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &error);
    if (doc == nullptr) {
        ADD_FAILURE() << "not JSON: " << json;
        return -1;
    }
    bson_iter_t iter;
    // The iterator points into `doc`, so the value is taken out before the document is destroyed.
    const int64_t value = bson_iter_init_find(&iter, doc, key) ? bson_iter_as_int64(&iter) : -1;
    bson_destroy(doc);
    return value;
}

// Only the newest message counts, because a watcher also keeps earlier presence messages.
bool has_online(const std::vector<received>& messages) {
    return !messages.empty() && messages.back().payload == "online";
}

// A bus node of the test process on one robot's gateway, keeping what arrives per topic.
class bus_probe {
public:
    // Subscribes before starting the node. Each callback holds `this` and its own copy of the
    // topic name, so the probe must stay where it was built. EXPECT is used because an ASSERT
    // returns from its function, which does not compile in a constructor.
    bus_probe(uint16_t port, const std::vector<std::string>& topics) : _node(vantel::node::create_node("mqtt_test")) {
        for (const std::string& t : topics)
            _subscriptions.push_back(_node->subscribe(
                t, [this, t](const vantel::bson&, void*) { ++_counts[t]; }, nullptr));
        EXPECT_TRUE(_node->start("127.0.0.1", port).success());
    }
    // The subscriptions and publishers are released before the node stops; the callbacks write to
    // _counts, which must outlive them.
    ~bus_probe() {
        _subscriptions.clear();
        _publishers.clear();
        _node->stop();
    }
    // Looks up without operator[], which would insert an entry and so is not available in a const
    // method. A topic with no arrivals gives 0.
    int count(const std::string& t) const { return _counts.count(t) ? _counts.at(t) : 0; }
    // Advertises a topic on first use and gives the same publisher afterwards. The map keeps it
    // alive, so the reference holds as long as the probe does.
    vantel::publisher& publisher(const std::string& t) {
        auto& p = _publishers[t];
        if (!p) p = _node->advertise(t);
        return *p;
    }

private:
    std::shared_ptr<vantel::node> _node;
    std::vector<std::shared_ptr<vantel::subscriber>> _subscriptions;
    std::map<std::string, std::shared_ptr<vantel::publisher>> _publishers;
    std::map<std::string, int> _counts;
};

// Documents {"n": 0, 1, ...} on one topic of a robot's bus, not droppable, 50 a second.
class numbered_source {
public:
    // _probe is declared before _publisher and so is built first, which the reference taken from
    // it needs. The wait for a subscriber keeps document 0 from being published before anyone on
    // the bus listens.
    numbered_source(uint16_t port, const std::string& topic) : _probe(port, {}), _publisher(_probe.publisher(topic)) {
        EXPECT_TRUE(spin_until([&] { return _publisher.subscriber_count() > 0; }));
    }
    // Numbering goes on from the previous call, so several calls give one run without gaps; 300 ms
    // at one document per 20 ms is about 15 documents. A failed ASSERT leaves only this method,
    // not the calling test.
    void publish_for(milliseconds time) {
        const auto until = steady_clock::now() + time;
        while (steady_clock::now() < until) {
            bson_t* doc = BCON_NEW("n", BCON_INT32(_sent));
            ASSERT_TRUE(_publisher.publish(vantel::bson(doc, true)).success());
            // Counted after the publish succeeded, so sent() is the number of documents handed
            // over and the highest number is sent() - 1.
            ++_sent;
            spin_for(milliseconds(20));
        }
    }
    int sent() const { return _sent; }

private:
    bus_probe _probe;
    vantel::publisher& _publisher;
    int _sent = 0;
};

// Distinct values of `n`: a document delivered twice counts once, so the size can be compared with
// the number sent.
std::set<int64_t> numbers_in(const std::vector<received>& messages) {
    std::set<int64_t> seen;
    for (const received& r : messages) seen.insert(int_in(r.payload, "n"));
    return seen;
}

// GoogleTest builds a new fixture for each test, so every test has its own broker, directory and
// robots, and no retained message carries over from one to the next.
class fleet : public ::testing::Test {
protected:
    // The library is initialized before any client exists, and the broker comes before the
    // watcher, which needs its port. The watcher subscribes to everything under Prefix, so it sees
    // the states, presence and refusals of all robots.
    void SetUp() override {
        mosquitto_lib_init();
        _broker = std::make_unique<broker>(_dir);
        _operator = std::make_unique<watcher>(_broker->port(), "operator",
                                              std::vector<std::string>{std::string(Prefix) + "/#"});
        ASSERT_TRUE(_operator->wait_connected());
    }
    // Takes things down in reverse: robots while their broker still runs, then the watcher, then
    // the broker. The explicit resets matter because members are otherwise destroyed after
    // TearDown, when the library has already been cleaned up.
    void TearDown() override {
        _robots.clear();
        _operator.reset();
        _broker.reset();
        mosquitto_lib_cleanup();
    }
    // Starts a robot and waits until its bridge has said "online"; a timeout is recorded but the
    // robot is still returned. The vector holds pointers, so a reference from an earlier call
    // stays valid when a second robot makes it grow.
    robot& add_robot(const std::string& name, uint16_t port, const std::string& config = "") {
        _robots.push_back(std::make_unique<robot>(name, port, _broker->port(), config));
        robot& r = *_robots.back();
        EXPECT_TRUE(_operator->wait_for(r.topic("status"), has_online)) << r.bridge().stderr_text();
        return r;
    }
    // Waits for at least `count` refusals, then returns all that have arrived, so a caller can
    // also notice too many. After a timeout it returns the ones that came.
    std::vector<received> wait_for_refusal(robot& r, size_t count) {
        EXPECT_TRUE(_operator->wait_for(r.topic("cmd_error"), [&](auto& m) { return m.size() >= count; }))
            << r.bridge().stderr_text();
        return _operator->on(r.topic("cmd_error"));
    }

    pellar_test::temp_dir _dir;
    std::unique_ptr<broker> _broker;
    std::unique_ptr<watcher> _operator;
    std::vector<std::unique_ptr<robot>> _robots;
};

// Both robots' states arrive at the configured 10 Hz (torbank publishes them several times
// faster), and a document reads exactly as `vantel echo` prints it.
TEST_F(fleet, states_of_both_robots_arrive_at_their_rate_as_vantel_echo_prints_them) {
    robot& a = add_robot("robot-a", PortA);
    robot& b = add_robot("robot-b", PortB);
    const std::string states_a = a.topic(topic::RobotStates), states_b = b.topic(topic::RobotStates);
    ASSERT_TRUE(_operator->wait_for(states_a, [](auto& m) { return !m.empty(); }));
    ASSERT_TRUE(_operator->wait_for(states_b, [](auto& m) { return !m.empty(); }));

    child_process::options opts;
    // Points the command line tool at robot A's gateway.
    opts.env = {"VANTEL_PORT=" + std::to_string(PortA)};
    child_process echo({pellar_test::build_path("tools/vantel"), "echo", topic::RobotStates, "--count", "40"}, opts);
    // wait_exit gives an empty optional when the time runs out, so this asks only that echo
    // finished.
    ASSERT_TRUE(echo.wait_exit(Wait).has_value()) << echo.stderr_text();
    const size_t before_a = _operator->on(states_a).size(), before_b = _operator->on(states_b).size();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Counts only what arrived during the sleep. At 10 Hz three seconds give 30 states; the bounds
    // of 25 and 32 allow for jitter but not for the unthrottled rate.
    const size_t in_3s_a = _operator->on(states_a).size() - before_a,
                 in_3s_b = _operator->on(states_b).size() - before_b;
    EXPECT_GE(in_3s_a, 25u);
    EXPECT_LE(in_3s_a, 32u);
    EXPECT_GE(in_3s_b, 25u);
    EXPECT_LE(in_3s_b, 32u);

    std::map<int64_t, std::string> echoed;
    // Keyed by sequence number, because echo and the bridge start at different moments and the
    // bridge passes on only some of the states, so positions in the two lists do not correspond.
    for (const std::string& line : echo.stdout_lines()) echoed[int_in(line, torbank_keys::state::Seq)] = line;
    int matched = 0;
    for (const received& r : _operator->on(states_a)) {
        EXPECT_FALSE(r.retained);
        const auto same = echoed.find(int_in(r.payload, torbank_keys::state::Seq));
        // The watcher also holds states from before and after echo ran; those have nothing to be
        // compared with.
        if (same == echoed.end()) continue;
        EXPECT_EQ(r.payload, same->second);
        ++matched;
    }
    // Without a minimum the comparison could pass with no state in common. Half a second at 10 Hz
    // holds about five, so two leaves room.
    EXPECT_GE(matched, 2) << "40 echoed states span more than 0.5 s";
}

// The ACL lets a robot write only under its own name: robot B's user cannot pose as robot A.
TEST_F(fleet, a_robot_cannot_publish_under_another_robots_name) {
    // Connects with robot B's credentials directly, with no bridge between, so only the broker can
    // stop the message.
    watcher intruder(_broker->port(), "robot-b", {});
    ASSERT_TRUE(intruder.wait_connected());
    const std::string forged = std::string(Prefix) + "/robot-a/status";
    ASSERT_TRUE(intruder.publish(forged, "forged"));
    // Sent after the forged message on the same connection. When it arrives, the connection is
    // known to work and the broker has already handled the forged one, so the check for its
    // absence needs no fixed delay.
    ASSERT_TRUE(intruder.publish(std::string(Prefix) + "/robot-b/status", "own"));
    ASSERT_TRUE(_operator->wait_for(std::string(Prefix) + "/robot-b/status", [](auto& m) { return !m.empty(); }));
    EXPECT_TRUE(_operator->on(forged).empty());
}

// A command for robot A drives A's simulated motor and leaves B's alone.
TEST_F(fleet, a_command_moves_the_motor_of_its_robot_only) {
    robot& a = add_robot("robot-a", PortA);
    robot& b = add_robot("robot-b", PortB);
    // Robot B must be up and publishing first; otherwise its motor standing still would prove
    // nothing.
    ASSERT_TRUE(_operator->wait_for(b.topic(topic::RobotStates), [](auto& m) { return !m.empty(); }));
    ASSERT_TRUE(_operator->publish(a.topic(std::string("cmd/") + topic::SetMotorState),
                                   R"({"port": 1, "mode": 0, "power": 40})"));
    const auto deadline = steady_clock::now() + Wait;
    // A successful publish does not mean that the motor has been driven yet, so the simulator is
    // polled until `pwm` leaves 0 or the time is up.
    while (field(a.simulator("get motor 1"), "pwm") == "0" && steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(field(a.simulator("get motor 1"), "pwm"), "0") << a.bridge().stderr_text();
    EXPECT_EQ(field(b.simulator("get motor 1"), "pwm"), "0");
    EXPECT_TRUE(_operator->on(a.topic("cmd_error")).empty());
}

// Refused commands are answered on cmd_error, naming the topic and the reason, and nothing
// reaches the bus; a good command afterwards does, so the probe was listening.
TEST_F(fleet, refused_commands_are_answered_and_never_reach_the_bus) {
    robot& a = add_robot("robot-a", PortA);
    // Listens on robot A's bus from before the first bad command, on the allowed topic and on the
    // one that is not.
    bus_probe probe(PortA, {topic::SetMotorState, topic::SetServoState});
    const std::string motor = a.topic(std::string("cmd/") + topic::SetMotorState);
    std::string garbage = "\x01\xff{\x00\"port\"";
    garbage.push_back('\0');
    // One entry per reason for refusal: a topic not allowed, payloads that are no object or do not
    // parse, wrong types, a value out of range, an unknown key, a missing key, and 10 MiB of text
    // that exceeds the size limit. `error` is a part of the expected reason.
    const struct {
        std::string topic, payload, error;
    } cases[] = {
        {a.topic(std::string("cmd/") + topic::SetServoState), R"({"port": 0, "position": 100})", "not allowed"},
        {motor, "power 40", "JSON object"},
        {motor, garbage, "JSON object"},
        {motor, R"({"port": 0, "power": 40)", "not JSON"},
        {motor, R"({"port": "0", "power": 40})", "key port has the wrong type"},
        {motor, R"({"port": 0, "power": 4.5})", "key power has the wrong type"},
        {motor, R"({"port": 0, "stop": 1})", "key stop has the wrong type"},
        {motor, R"({"port": 0, "velocity_goal": 40000})", "key velocity_goal is out of range"},
        {motor, R"({"port": 0, "power": 40, "extra": 1})", "key extra is not a key"},
        {motor, R"({"power": 40})", "required key port"},
        {motor, "[1, 2]", "JSON object"},
        {motor, std::string(10 * 1024 * 1024, '{'), "over the limit"},
    };
    // All are published before any answer is awaited, and the refusals are expected in the same
    // order, which lets the loop below pair them by index.
    for (const auto& c : cases) ASSERT_TRUE(_operator->publish(c.topic, c.payload));
    const std::vector<received> refusals = wait_for_refusal(a, std::size(cases));
    // An exact count, since the loop indexes `refusals` by case; it also catches a command
    // answered twice.
    ASSERT_EQ(refusals.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The spaces around the colon are those libbson writes in its JSON. The topic quoted is
        // the full MQTT topic, not the bare bus name.
        EXPECT_NE(refusals[i].payload.find("\"topic\" : \"" + cases[i].topic + "\""), std::string::npos)
            << refusals[i].payload;
        EXPECT_NE(refusals[i].payload.find(cases[i].error), std::string::npos)
            << "case " << i << ": " << refusals[i].payload;
    }
    ASSERT_TRUE(_operator->publish(motor, R"({"port": 0, "power": 0})"));
    EXPECT_TRUE(spin_until([&] { return probe.count(topic::SetMotorState) == 1; }));
    // Keeps the bus running a little longer, so that a refused command that slipped through late
    // would still raise the counts checked next.
    spin_for(milliseconds(200));
    EXPECT_EQ(probe.count(topic::SetMotorState), 1);
    EXPECT_EQ(probe.count(topic::SetServoState), 0);
    EXPECT_TRUE(a.bridge().running()) << a.bridge().stderr_text();
}

// A command published with retain is refused: live, while the bridge is connected (the
// broker keeps the flag for it), and again when the bridge subscribes anew, instead of being
// replayed onto the motors at every reconnection.
TEST_F(fleet, a_retained_command_is_refused_live_and_when_the_bridge_subscribes) {
    robot& a = add_robot("robot-a", PortA);
    const std::string motor = a.topic(std::string("cmd/") + topic::SetMotorState);
    ASSERT_TRUE(_operator->publish(motor, R"({"port": 1, "power": 40})", true));
    std::vector<received> refusals = wait_for_refusal(a, 1);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].payload.find("retained"), std::string::npos) << refusals[0].payload;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(field(a.simulator("get motor 1"), "pwm"), "0");

    a.start_bridge();
    refusals = wait_for_refusal(a, 2);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_NE(refusals[1].payload.find("retained"), std::string::npos) << refusals[1].payload;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(field(a.simulator("get motor 1"), "pwm"), "0");
    ASSERT_TRUE(_operator->publish(motor, "", true)); // clears the retained command
}

// A command that passed the bridge but that torbank refuses (an engaged emergency stop, say)
// is answered on cmd_error with torbank's words. torbank has no reason to refuse a command the
// contract passed here, so the report is made by a peer, under the bridge's own origin id, as
// torbank makes it; a report about another node's command is not passed on.
TEST_F(fleet, torbank_s_refusal_of_a_command_from_the_broker_comes_back_on_cmd_error) {
    robot& a = add_robot("robot-a", PortA);
    std::shared_ptr<vantel::node> peer = vantel::node::create_node("mqtt_test");
    std::optional<int32_t> bridge_id;
    auto seen = peer->subscribe(
        topic::SetMotorState,
        [&](const vantel::bson& packet, void*) {
            bson_iter_t it, found;
            if (bson_iter_init(&it, packet.raw()) && bson_iter_find_descendant(&it, "meta.origin_id", &found))
                bridge_id = bson_iter_int32(&found);
        },
        nullptr);
    seen->set_send_packed(true);
    ASSERT_TRUE(peer->start("127.0.0.1", PortA).success());
    auto reports = peer->advertise(topic::CommandErrors);
    const std::string motor = a.topic(std::string("cmd/") + topic::SetMotorState);
    ASSERT_TRUE(_operator->publish(motor, R"({"port": 0, "power": 0})"));
    ASSERT_TRUE(spin_until([&] { return bridge_id.has_value() && reports->subscriber_count() > 0; }));
    for (const int32_t sender : {*bridge_id + 1, *bridge_id}) {
        bson_t* report = BCON_NEW("topic", BCON_UTF8(topic::SetMotorState), "error",
                                  BCON_UTF8("the emergency stop is engaged"), "sender", BCON_INT32(sender), "stamp",
                                  "{", "seconds", BCON_INT32(1), "microseconds", BCON_INT32(2), "}");
        ASSERT_TRUE(reports->publish(vantel::bson(report, true)).success());
    }
    const std::vector<received> refusals = wait_for_refusal(a, 1);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].payload.find("\"topic\" : \"" + motor + "\""), std::string::npos) << refusals[0].payload;
    EXPECT_NE(refusals[0].payload.find("the emergency stop is engaged"), std::string::npos) << refusals[0].payload;
    spin_for(milliseconds(300));
    EXPECT_EQ(_operator->on(a.topic("cmd_error")).size(), 1u);
    peer->stop();
}

// Every motor command from the broker holds its motor only for the bridge's lease: one that is
// not repeated stops, as its operator may have vanished.
TEST_F(fleet, a_motor_command_that_is_not_repeated_stops_after_its_lease) {
    robot& a = add_robot("robot-a", PortA);
    ASSERT_TRUE(_operator->publish(a.topic(std::string("cmd/") + topic::SetMotorState), R"({"port": 2, "power": 40})"));
    const auto deadline = steady_clock::now() + Wait;
    while (field(a.simulator("get motor 2"), "pwm") == "0" && steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(field(a.simulator("get motor 2"), "pwm"), "0");
    while (field(a.simulator("get motor 2"), "pwm") != "0" && steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(field(a.simulator("get motor 2"), "pwm"), "0");
    EXPECT_TRUE(a.torbank().wait_for_stderr("lease of motor 2 ran out", Wait)) << a.torbank().stderr_text();
}

// SIGKILL leaves no time for goodbyes: the broker's last will says "offline".
TEST_F(fleet, a_killed_bridge_shows_offline_within_the_keepalive) {
    robot& a = add_robot("robot-a", PortA);
    a.bridge().send_signal(SIGKILL);
    const auto killed = steady_clock::now();
    // m.back() needs at least one message, which holds because add_robot has already waited for
    // "online" on this topic.
    ASSERT_TRUE(_operator->wait_for(a.topic("status"), [](auto& m) { return m.back().payload == "offline"; }));
    // Uses the arrival time stored with the message, so a delay in this test's own waiting does
    // not count against the limit.
    EXPECT_LT(_operator->on(a.topic("status")).back().at - killed, std::chrono::seconds(5));
    // A newcomer gets the retained presence.
    watcher late(_broker->port(), "operator", {a.topic("status")});
    // The retain flag shows that this "offline" comes from the broker's store and not from a
    // message published just then.
    EXPECT_TRUE(late.wait_for(
        a.topic("status"), [](auto& m) { return !m.empty() && m.back().payload == "offline" && m.back().retained; }));
}

// Stopped the way its unit stops it, the bridge says "offline" itself and exits cleanly.
TEST_F(fleet, a_bridge_stopped_by_sigint_says_offline_and_exits_cleanly) {
    robot& a = add_robot("robot-a", PortA);
    a.bridge().send_signal(SIGINT);
    // Both an empty optional, when the bridge does not stop in time, and a nonzero exit status
    // differ from 0 and fail here.
    EXPECT_EQ(a.bridge().wait_exit(Wait), 0) << a.bridge().stderr_text();
    EXPECT_TRUE(_operator->wait_for(a.topic("status"), [](auto& m) { return m.back().payload == "offline"; }));
}

// Documents that may not be dropped, published while the broker restarts, all arrive once it
// is back; the bridge reconnects and says "online" again by itself.
TEST_F(fleet, a_broker_restart_loses_no_document_that_may_not_be_dropped) {
    robot& a = add_robot("robot-a", PortA, "topics:\n  - test/events\n  - robot/robot_states\n");
    const std::string events = a.topic("test/events");
    watcher keeper(_broker->port(), "operator", {events}, true);
    // The keeper is connected before the source publishes, since it has to account for every
    // number from 0 on.
    ASSERT_TRUE(keeper.wait_connected());
    numbered_source source(PortA, "test/events");
    source.publish_for(milliseconds(300));
    // Shows the whole path working before the broker goes away, so a later loss can only come from
    // the outage.
    ASSERT_TRUE(keeper.wait_for(events, [](auto& m) { return !m.empty(); }));
    _broker->stop();
    // Four seconds at one document per 20 ms leave about 200 documents for the bridge to hold
    // until the broker is back.
    source.publish_for(milliseconds(4000));
    _broker->start();
    source.publish_for(milliseconds(300));
    const int sent = source.sent();

    // The source uses the numbers 0 to sent - 1 once each, so as many distinct numbers as were
    // sent means that none is missing. The order of arrival is not checked.
    EXPECT_TRUE(keeper.wait_for(events, [&](auto& m) { return numbers_in(m).size() == static_cast<size_t>(sent); }))
        << a.bridge().stderr_text();
    // A new watcher has no messages from before the restart, so what it sees must have come from
    // the restarted broker.
    watcher after(_broker->port(), "operator", {a.topic("status"), a.topic(topic::RobotStates)});
    EXPECT_TRUE(after.wait_for(a.topic("status"), has_online));
    EXPECT_TRUE(after.wait_for(a.topic(topic::RobotStates), [](auto& m) { return !m.empty(); }));
    EXPECT_NE(a.bridge().stderr_text().find("lost the broker"), std::string::npos);
}

// Over a longer outage the queue fills: the robot states (droppable) make room first, then
// the oldest events; the counts are logged and the newest events arrive.
TEST_F(fleet, a_full_queue_drops_droppable_documents_first_and_says_how_many) {
    robot& a = add_robot("robot-a", PortA, "queue_limit: 20\ntopics:\n  - test/events\n  - robot/robot_states\n");
    const std::string events = a.topic("test/events");
    watcher keeper(_broker->port(), "operator", {events}, true);
    ASSERT_TRUE(keeper.wait_connected());
    numbered_source source(PortA, "test/events");
    source.publish_for(milliseconds(100));
    ASSERT_TRUE(keeper.wait_for(events, [](auto& m) { return !m.empty(); }));
    _broker->stop();
    // Three seconds bring about 150 events and 30 states against 20 places in the queue, so both
    // kinds must lose documents.
    source.publish_for(milliseconds(3000));
    _broker->start();
    // Numbering starts at 0. Nothing is published after the restart, so this last event has to
    // come out of the queue.
    const int last = source.sent() - 1;
    ASSERT_TRUE(keeper.wait_for(events, [&](auto& m) { return numbers_in(m).count(last) > 0; }))
        << a.bridge().stderr_text();
    // Confirms that the queue did overflow; with nothing lost, the counts read below would mean
    // little.
    EXPECT_LT(numbers_in(keeper.on(events)).size(), static_cast<size_t>(source.sent()));
    // The bridge writes its log on its own time, so the text is read only once this part has
    // appeared; the search for "dropped " below relies on it.
    ASSERT_TRUE(a.bridge().wait_for_stderr("other documents", Wait));
    long droppable = 0, other = 0;
    const std::string log = a.bridge().stderr_text();
    ASSERT_EQ(
        std::sscanf(log.c_str() + log.find("dropped "), "dropped %ld droppable and %ld other", &droppable, &other), 2);
    EXPECT_GE(droppable, 20) << log; // three seconds of states at 10 Hz
    EXPECT_GT(other, 0) << log;
}

// A gateway killed and started again: torbank and the bridge rejoin it, states flow again.
TEST_F(fleet, states_resume_after_the_gateway_restarts) {
    robot& a = add_robot("robot-a", PortA);
    const std::string states = a.topic(topic::RobotStates);
    ASSERT_TRUE(_operator->wait_for(states, [](auto& m) { return !m.empty(); }));
    a.restart_gateway();
    // Taken after the restart, so earlier states do not count. Asking for more than five new ones
    // keeps a few late messages from passing as a resumed flow.
    const size_t before = _operator->on(states).size();
    EXPECT_TRUE(_operator->wait_for(states, [&](auto& m) { return m.size() > before + 5; }))
        << a.bridge().stderr_text();
    EXPECT_NE(a.bridge().stderr_text().find("rejoined the gateway"), std::string::npos);
}

// Over TLS the bridge connects when it trusts the broker's CA, and not with another CA.
TEST(fleet_tls, a_bridge_connects_only_to_a_broker_its_ca_vouches_for) {
    pellar_test::temp_dir dir;
    broker tls_broker(dir, true);
    // Makes a second CA beside the broker's own; robot B is told to trust that one instead.
    make_certificates(dir, "other");
    // The two leading spaces place `tls` inside the `broker` mapping that this text continues,
    // while `topics` at the margin returns to the top level. Changing the indentation would move
    // the keys elsewhere in the settings.
    auto tls_config = [](const std::string& ca) {
        return "  tls:\n    ca_file: " + ca + "\ntopics: [robot/robot_states]\n";
    };
    // Built directly and not through add_robot, which would wait for an "online" that the second
    // robot is expected never to send.
    robot trusting("robot-a", PortA, tls_broker.port(), tls_config(tls_broker.ca_file()));
    robot doubting("robot-b", PortB, tls_broker.port(), tls_config(dir.file("other.crt")));
    EXPECT_TRUE(trusting.bridge().wait_for_stderr("connected to the broker", Wait)) << trusting.bridge().stderr_text();
    EXPECT_TRUE(doubting.bridge().wait_for_stderr("cannot reach the broker", Wait)) << doubting.bridge().stderr_text();
    // Checked after the failed attempt has been logged; before that, the missing text could just
    // mean that the bridge had not tried yet.
    EXPECT_EQ(doubting.bridge().stderr_text().find("connected to the broker"), std::string::npos);
}

} // namespace

namespace {

// The lines of the README's fleet shell example, comments dropped.
std::vector<std::string> readme_fleet_commands() {
    std::ifstream readme(pellar_test::source_path("README.md"));
    std::vector<std::string> commands;
    bool in_section = false, in_block = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## A fleet on one MQTT broker";
        if (!in_section) continue;
        if (!in_block) {
            in_block = line == "```sh";
        } else if (line == "```") {
            break;
        } else if (line.rfind('#', 0) != 0) {
            commands.push_back(line);
        }
    }
    return commands;
}

// The example settings' topics, commands and lease, after the fixture's broker keys.
std::string example_topics_and_commands() {
    std::ifstream example(pellar_test::source_path("mqtt/vantel-mqtt.yaml"));
    const std::string text((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
    const size_t from = text.find("\ntopics:");
    return from == std::string::npos ? "" : text.substr(from + 1);
}

// The README's mosquitto_sub and mosquitto_pub lines run as written, with the operator's -h,
// -p, -u and -P in their configuration files as the README says, against robot-1 bridged with
// the example settings; those forward torbank's settings once a second, not every cycle.
TEST(fleet_readme, the_shell_example_runs_as_written_with_the_example_settings) {
    const std::vector<std::string> commands = readme_fleet_commands();
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(commands[0].rfind("mosquitto_sub ", 0), 0u) << commands[0];
    ASSERT_EQ(commands[1].rfind("mosquitto_pub ", 0), 0u) << commands[1];
    const std::string extra = example_topics_and_commands();
    ASSERT_NE(extra.find("commands:"), std::string::npos);

    pellar_test::temp_dir dir;
    broker b(dir);
    robot one("robot-1", PortA, b.port(), extra);
    ::mkdir(dir.file("config").c_str(), 0700);
    for (const char* client : {"mosquitto_sub", "mosquitto_pub"})
        std::ofstream(dir.file(std::string("config/") + client))
            << "-h 127.0.0.1\n-p " << b.port() << "\n-u operator\n-P " << broker::password_of("operator") << "\n";
    child_process::options shell;
    shell.env = {"XDG_CONFIG_HOME=" + dir.file("config"), "HOME=" + dir.path()};
    child_process sub({"/bin/sh", "-c", "exec " + commands[0]}, shell);
    ASSERT_TRUE(sub.wait_for_stdout("vantel/robot-1/status online", Wait))
        << sub.stdout_text() << sub.stderr_text() << one.bridge().stderr_text() << one.bridge().stdout_text();
    ASSERT_TRUE(sub.wait_for_stdout("vantel/robot-1/robot/robot_states {", Wait)) << sub.stdout_text();

    watcher settings(b.port(), "operator", {one.topic(topic::TorbankState)});
    ASSERT_TRUE(settings.wait_connected());
    child_process pub({"/bin/sh", "-c", commands[1]}, shell);
    ASSERT_EQ(pub.wait_exit(Wait), 0) << pub.stderr_text();
    // The lease of the example settings turns the motor off a second later.
    std::string motor;
    EXPECT_TRUE(spin_until(
        [&] {
            motor = one.simulator("get motor 0");
            return field(motor, "direction") == "2" && field(motor, "pwm") != "0";
        },
        Wait))
        << "the motor never ran forward: " << motor << "\n"
        << sub.stdout_text();

    const size_t before = settings.on(one.topic(topic::TorbankState)).size();
    spin_for(milliseconds(4000));
    const size_t forwarded = settings.on(one.topic(topic::TorbankState)).size() - before;
    EXPECT_GE(forwarded, 2u);
    EXPECT_LE(forwarded, 6u) << "torbank's settings come every cycle; the example forwards them once a second";
}

} // namespace
