// vanteld, vantel_pub and vantel_sub run as child processes on the fixed bus port.
#include "bus_fixtures.hpp"

#include <support/process.hpp>

#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pellar_test::child_process;
using vantel_test::impl;
using vantel_test::listeners_on;
using vantel_test::spin_until;

const uint16_t bus_port = pellar_test::gateway_port();

// With the debug lines (the node's id among them) on standard error.
std::unique_ptr<child_process> run(const std::string& program) {
    return std::make_unique<child_process>(std::vector<std::string>{pellar_test::build_path(program)},
                                           child_process::options{{"VANTEL_LOG_LEVEL=debug"}, "", false});
}

const char* const vanteld = "vanteld/vanteld";
const char* const vantel_pub = "examples/vantel_pub";
const char* const vantel_sub = "examples/vantel_sub";

std::unique_ptr<child_process> run_gateway() {
    auto d = run(vanteld);
    EXPECT_TRUE(pellar_test::wait_for_tcp_port(bus_port, 5000ms)) << d->stderr_text();
    return d;
}

child_process::options port_setting(const std::string& assignment) {
    child_process::options opts;
    opts.env = {assignment};
    return opts;
}

// The id a program printed when its node was created; 0 when not seen in time.
uint32_t node_id_of(child_process& p) {
    const std::string prefix = "debug: NODE ID: ";
    if (!p.wait_for_stderr(prefix, 3000ms) || !p.wait_for_stderr("\n", 3000ms)) return 0;
    const std::string out = p.stderr_text();
    return static_cast<uint32_t>(std::stoul(out.substr(out.find(prefix) + prefix.size())));
}

// N of a line `{ "value" : "testN" }`, as vantel_sub prints what vantel_pub sends; -1 otherwise.
int counter_of(const std::string& line) {
    const std::string head = "{ \"value\" : \"test", tail = "\" }";
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0
        || line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        return -1;
    }
    const std::string digits = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

TEST(programs, examples_without_a_gateway_fail_to_connect) {
    ASSERT_TRUE(listeners_on(bus_port).empty()) << "something already listens on the bus port";
    for (const char* program : {vantel_pub, vantel_sub}) {
        child_process p({pellar_test::build_path(program)});
        EXPECT_EQ(p.wait_exit(5000ms), std::optional<int>(1)) << program;
        EXPECT_EQ(p.stderr_text(), "Could not connect to the vantel gateway\n") << program;
    }
}

TEST(programs, a_second_gateway_cannot_start_and_the_first_listens_on_loopback_only) {
    auto first = run_gateway();
    EXPECT_EQ(listeners_on(bus_port), std::vector<std::string>{"0100007F"});
    child_process second({pellar_test::build_path(vanteld)});
    EXPECT_EQ(second.wait_exit(5000ms), std::optional<int>(1));
    EXPECT_EQ(second.stderr_text(), "error: Cannot start the gateway service\n");
    EXPECT_TRUE(first->running());
    first->send_signal(SIGINT);
    EXPECT_EQ(first->wait_exit(2000ms), std::optional<int>(0));
}

TEST(programs, an_invalid_gateway_port_setting_stops_every_program_with_a_message) {
    for (const char* value : {"", "abc", "0", "65536", "99999", "-1", "80x", " 80", "123456"}) {
        for (const char* program : {vanteld, vantel_pub, vantel_sub}) {
            child_process p({pellar_test::build_path(program)}, port_setting(std::string("VANTEL_PORT=") + value));
            // The daemon logs it as an error; the example programs print it as it is.
            const std::string expected = std::string(std::string(program) == vanteld ? "error: " : "")
                + "VANTEL_PORT must be a port number from 1 to 65535, not '" + value + "'\n";
            EXPECT_EQ(p.wait_exit(5000ms), std::optional<int>(1)) << program << " '" << value << "'";
            EXPECT_TRUE(p.wait_for_stderr(expected, 2000ms)) << program << ": " << p.stderr_text();
            EXPECT_EQ(p.stderr_text(), expected) << program;
        }
    }
}

TEST(programs, the_gateway_port_setting_moves_the_gateway_and_its_clients) {
    // One above the test run's port: held by the same lock, free of the other gateway tests.
    const std::string other = std::to_string(bus_port + 1);
    child_process gateway({pellar_test::build_path(vanteld)}, port_setting("VANTEL_PORT=" + other));
    ASSERT_TRUE(pellar_test::wait_for_tcp_port(bus_port + 1, 5000ms)) << gateway.stderr_text();
    EXPECT_TRUE(listeners_on(bus_port).empty());
    child_process sub({pellar_test::build_path(vantel_sub)}, port_setting("VANTEL_PORT=" + other));
    child_process pub({pellar_test::build_path(vantel_pub)}, port_setting("VANTEL_PORT=" + other));
    EXPECT_TRUE(sub.wait_for_stdout("{ \"value\" : \"test", 6000ms)) << sub.stderr_text();
}

TEST(programs, the_subscriber_prints_the_rising_counter_and_sigint_ends_each_with_status_0) {
    auto gateway = run_gateway();
    auto sub = run(vantel_sub);
    ASSERT_NE(node_id_of(*sub), 0u);
    auto pub = run(vantel_pub);
    ASSERT_TRUE(pub->wait_for_stdout("published test0\n", 3000ms)) << pub->stderr_text();
    ASSERT_TRUE(sub->wait_for_stdout_count("{ \"value\" : \"test", 3, 6000ms)) << sub->stdout_text();

    std::vector<int> counters;
    for (const std::string& l : sub->stdout_lines()) {
        EXPECT_GE(counter_of(l), 0) << "unexpected line: " << l;
        if (counter_of(l) >= 0) counters.push_back(counter_of(l));
    }
    ASSERT_GE(counters.size(), 3u);
    for (size_t i = 1; i < counters.size(); ++i) EXPECT_LT(counters[i - 1], counters[i]);
    // The reader handles each document as it arrives, so at one document per 100 ms none is
    // replaced by a newer one on the way.
    EXPECT_EQ(counters.back() - counters.front(), static_cast<int>(counters.size()) - 1);

    for (child_process* p : {pub.get(), sub.get(), gateway.get()}) {
        p->send_signal(SIGINT);
        // SIGINT wakes each program from its wait.
        EXPECT_EQ(p->wait_exit(2500ms), std::optional<int>(0)) << p->stderr_text();
    }
}

// A payload of `length` bytes whose every byte depends on `seq`, so that a document cut,
// shifted or mixed with another compares unequal.
vantel::bson long_document(uint32_t seq, size_t length) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = 2654435761u * (seq + 1);
    for (uint8_t& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    bson_t* doc = bson_new();
    BSON_APPEND_INT32(doc, "seq", static_cast<int32_t>(seq));
    BSON_APPEND_BINARY(doc, "data", BSON_SUBTYPE_BINARY, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return vantel::bson(doc, true);
}

std::vector<uint8_t> bytes_of(const vantel::bson& doc) {
    return std::vector<uint8_t>(bson_get_data(doc.raw()), bson_get_data(doc.raw()) + doc->len);
}

TEST(programs, sixteen_mebibyte_documents_published_back_to_back_cross_the_gateway_whole_and_in_order) {
    // The gateway may hold the whole burst for its reader; the sender keeps the default bound,
    // which its own link to the gateway must not be closed for.
    auto gateway = std::make_unique<child_process>(
        std::vector<std::string>{pellar_test::build_path(vanteld), "--queue-bytes", "268435456"});
    ASSERT_TRUE(pellar_test::wait_for_tcp_port(bus_port, 5000ms)) << gateway->stderr_text();
    auto receiver = vantel::node::create_node("receiver");
    auto sender = vantel::node::create_node("sender");
    ASSERT_TRUE(receiver->start("127.0.0.1", bus_port).success());
    ASSERT_TRUE(sender->start("127.0.0.1", bus_port).success());
    std::vector<std::vector<uint8_t>> got;
    auto sub = receiver->subscribe(
        "/big", [&](const vantel::bson& d, void*) { got.push_back(bytes_of(d)); }, nullptr);
    auto pub = sender->advertise("/big");
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 1; }, 5000ms));

    // Six at once: far more than the default bound.
    const size_t length = 16 * 1024 * 1024 - 1024;
    // Made first: a node that does not spin reads nothing, and its gateway gives up on a
    // reader that takes nothing for long.
    std::vector<vantel::bson> sent;
    for (uint32_t seq = 0; seq < 6; ++seq) sent.push_back(long_document(seq, length));
    for (const vantel::bson& doc : sent) ASSERT_TRUE(pub->publish(doc).success());
    ASSERT_TRUE(spin_until([&] { return got.size() >= sent.size(); }, 20000ms)) << got.size() << "\n"
                                                                                << gateway->stderr_text();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == bytes_of(sent[i])) << "document " << i;
    EXPECT_EQ(pub->subscriber_count(), 1u) << "the sender kept its link";
}

TEST(programs, the_gateway_survives_a_killed_client_and_fifty_clients_without_leaking) {
    auto gateway = run_gateway();
    const pid_t gid = gateway->pid();
    // The port probe's connection is accepted and dropped at once; count once it has gone.
    std::this_thread::sleep_for(300ms);
    const int baseline = pellar_test::open_descriptor_count(gid);
    ASSERT_GT(baseline, 0);

    auto victim = run(vantel_sub);
    const uint32_t victim_id = node_id_of(*victim);
    ASSERT_NE(victim_id, 0u);
    // Its announcement must have reached the gateway before the kill for it to be marked dead;
    // vantel_sub announces when it joins, before its first sleep.
    std::this_thread::sleep_for(300ms);
    victim->send_signal(SIGKILL);
    EXPECT_EQ(victim->wait_exit(2000ms), std::optional<int>(128 + SIGKILL));
    EXPECT_TRUE(gateway->wait_for_stderr("info: Setting node " + std::to_string(victim_id) + " to dead\n", 3000ms))
        << gateway->stdout_text();

    for (int i = 0; i < 50; ++i) {
        auto client = vantel::node::create_node("short");
        ASSERT_TRUE(client->start("127.0.0.1", bus_port).success()) << "client " << i;
        auto& c = impl(client);
        ASSERT_TRUE(spin_until([&] { return !c.known_nodes().empty(); })) << "client " << i;
    }
    EXPECT_TRUE(gateway->wait_for_stderr_count(" to dead\n", 51, 5000ms)) << gateway->stderr_text();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (pellar_test::open_descriptor_count(gid) > baseline && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(pellar_test::open_descriptor_count(gid), baseline);

    // Still serving: two fresh clients talk through it.
    auto reader = vantel::node::create_node("reader");
    auto writer = vantel::node::create_node("writer");
    ASSERT_TRUE(reader->start("127.0.0.1", bus_port).success());
    ASSERT_TRUE(writer->start("127.0.0.1", bus_port).success());
    std::vector<std::string> got;
    auto sub = reader->subscribe(
        "/after", [&](const vantel::bson& d, void*) { got.push_back(vantel_test::text_of(d.raw(), "v")); }, nullptr);
    auto pub = writer->advertise("/after");
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 1; }));
    (void)pub->publish(vantel_test::document("v", "still here"));
    EXPECT_TRUE(spin_until([&] { return got == std::vector<std::string>{"still here"}; }));
    EXPECT_TRUE(gateway->running());
}

} // namespace
