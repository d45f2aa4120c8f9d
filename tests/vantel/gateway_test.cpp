/*
 * Runs gateways, clients and bare socket peers in one process over loopback and checks how they
 * join, relay, part and rejoin. Nothing moves between nodes unless the test spins, so a typical
 * test makes a change, spins until its effect shows in a node's tables, links or received
 * documents, and then asserts. Subscriptions travel as node records on the topic "!", so a test
 * waits for a publisher or the gateway to count its subscribers before it publishes. Where
 * something must not arrive, the test spins a little longer before it looks. Gateways mostly take
 * a port the system picks, read back with port_of.
 */
#include "bus_fixtures.hpp"
#include "node/remote_node.hpp"

#include <vantel/local_gateway.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vantel_test::document;
using vantel_test::impl;
using vantel_test::info_packet;
using vantel_test::make_client;
using vantel_test::make_gateway;
using vantel_test::make_gateway_off_ephemeral_ports;
using vantel_test::peer_info;
using vantel_test::port_of;
using vantel_test::raw_peer;
using vantel_test::spin_for;
using vantel_test::spin_until;
using vantel_test::text_of;

// Looks for the other node's id in n's table. A departed node can keep its entry with alive set to
// false, so true does not mean that it is still there.
bool knows(const std::shared_ptr<vantel::node>& n, const std::shared_ptr<vantel::node>& other) {
    return impl(n).known_nodes().count(impl(other).id()) != 0;
}

TEST(gateway, two_clients_learn_each_other_through_the_gateway) {
    auto gateway = make_gateway();
    auto a = make_client(gateway, "a");
    auto b = make_client(gateway, "b");
    ASSERT_TRUE(spin_until([&] { return knows(a, b) && knows(b, a) && impl(gateway).links().size() == 2; }));
    // One link each: the clients know each other only through the records the gateway passes on,
    // not by connecting directly.
    EXPECT_EQ(impl(a).links().size(), 1u);
    EXPECT_EQ(impl(b).links().size(), 1u);
    EXPECT_TRUE(knows(a, gateway));
    // start() runs a server of its own, reachable from this machine only.
    ASSERT_TRUE(impl(a).server_port().has_value());
    EXPECT_EQ(vantel_test::listeners_on(impl(a).server_port().get()), std::vector<std::string>{"0100007F"});
}

// The spinning thread sleeps on a set of descriptors kept across waits; a server made again
// gets the closed one's descriptor number, and must still be watched for connections.
TEST(gateway, a_server_started_again_on_a_reused_descriptor_still_takes_connections) {
    auto g = make_gateway();
    // Gives the wait a chance to take in the first server's descriptor before it is closed;
    // without that there would be no kept entry to go stale.
    spin_for(20ms);
    ASSERT_TRUE(impl(g).stop_gateway_service().success());
    ASSERT_TRUE(impl(g).start_gateway_service("127.0.0.1", 0).success());
    spin_for(20ms);
    auto c = make_client(g);
    EXPECT_TRUE(spin_until([&] { return impl(g).links().size() == 1; }));
}

// A callback's burst is queued and written when its pass ends, with the I/O thread asleep.
TEST(gateway, a_burst_published_from_a_callback_arrives_whole_and_in_order) {
    auto g = make_gateway();
    auto sender = make_client(g, "sender");
    auto receiver = make_client(g, "receiver");
    auto trigger = make_client(g, "trigger");
    std::vector<int32_t> got;
    auto out_sub = receiver->subscribe(
        "/out",
        [&](const vantel::bson& doc, void*) {
            bson_iter_t it;
            if (bson_iter_init_find(&it, doc.raw(), "n")) got.push_back(bson_iter_int32(&it));
        },
        nullptr);
    auto out = sender->advertise("/out");
    auto in_sub = sender->subscribe(
        "/in",
        [&](const vantel::bson&, void*) {
            for (int32_t n = 0; n < 50; ++n) {
                bson_t* doc = bson_new();
                BSON_APPEND_INT32(doc, "n", n);
                (void)out->publish(vantel::bson(doc, true));
            }
        },
        nullptr);
    auto in = trigger->advertise("/in");
    // Both subscriptions have to cross the gateway first. A trigger or a burst published before
    // that would find no subscriber, and the count of 50 would never be reached.
    ASSERT_TRUE(spin_until([&] { return out->subscriber_count() == 1 && in->subscriber_count() == 1; }));
    (void)in->publish(document("go", "now"));
    // Has to be an ASSERT, because the loop below indexes got up to 49.
    ASSERT_TRUE(spin_until([&] { return got.size() == 50; })) << got.size() << " arrived";
    for (int32_t n = 0; n < 50; ++n) EXPECT_EQ(got[static_cast<size_t>(n)], n);
}

TEST(gateway, start_where_nothing_listens_fails_but_keeps_its_own_server) {
    auto probe = make_gateway("probe");
    const uint16_t unused = port_of(probe);
    // The probe served only to find a port number that was free a moment ago.
    probe.reset(); // now nothing listens on that port
    auto n = vantel::node::create_node("lonely");
    const vantel::void_result r = n->start("127.0.0.1", unused);
    EXPECT_FALSE(r.success());
    // 111 is ECONNREFUSED on Linux.
    EXPECT_EQ(r.code(), 111u);
    EXPECT_TRUE(impl(n).server_port().has_value());
    EXPECT_TRUE(impl(n).links().empty());
}

// VANTEL_PORT set for one test, as it was afterwards.
struct port_setting {
    explicit port_setting(const std::string& value) {
        const char* saved = std::getenv("VANTEL_PORT");
        // An optional string keeps an unset variable apart from one set to nothing, and the copy
        // outlives the setenv below, which may invalidate the pointer from getenv.
        if (saved) kept = saved;
        setenv("VANTEL_PORT", value.c_str(), 1);
    }
    ~port_setting() {
        if (kept)
            setenv("VANTEL_PORT", kept->c_str(), 1);
        else
            unsetenv("VANTEL_PORT");
    }
    std::optional<std::string> kept;
};

TEST(join_local_gateway, joins_the_gateway_at_vantel_port_on_loopback) {
    auto gateway = make_gateway();
    // Has to be in place before join_local_gateway runs, as that call is given no port and takes
    // it from the environment.
    const port_setting setting(std::to_string(port_of(gateway)));
    auto n = vantel::node::create_node("local");
    ASSERT_TRUE(vantel::join_local_gateway(*n).success());
    EXPECT_TRUE(spin_until([&] { return knows(gateway, n); }));
}

// A bad port is told apart from a missing gateway by its code, and is never waited out.
TEST(join_local_gateway, a_bad_port_fails_at_once_and_a_missing_gateway_is_waited_for) {
    auto n = vantel::node::create_node("local");
    int waited = 0, asked = 0;
    vantel::gateway_wait wait;
    wait.waiting = [&](const vantel::void_result&) { ++waited; };
    // True after the first and second failure, false after the third, so a full wait makes three
    // attempts.
    wait.keep_trying = [&] { return ++asked < 3; };
    {
        // Limited to this block so that the variable is restored before the second half sets its
        // own. The sum of both counters staying 0 proves that neither callback ran for a bad port.
        const port_setting setting("port");
        const vantel::void_result joined = vantel::join_local_gateway(*n, wait);
        EXPECT_EQ(joined.code(), static_cast<uint32_t>(EINVAL));
        EXPECT_EQ(joined.message(), "VANTEL_PORT must be a port number from 1 to 65535, not 'port'");
        EXPECT_EQ(waited + asked, 0);
    }
    // A port held bound but not listening refuses every connection, and no other test can
    // start a gateway on it meanwhile.
    struct descriptor {
        // Closes the socket on every way out, including an ASSERT that returns early from the
        // test.
        int fd;
        ~descriptor() { ::close(fd); }
    } const held{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_GE(held.fd, 0);
    // The port in the zeroed address is 0, so the kernel picks a free one at bind and getsockname
    // reports which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(held.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const port_setting setting(std::to_string(ntohs(address.sin_port)));
    // Without a wait argument the refusal comes back after the attempt and no callback is
    // involved.
    EXPECT_EQ(vantel::join_local_gateway(*n).code(), static_cast<uint32_t>(ECONNREFUSED));
    const vantel::void_result joined = vantel::join_local_gateway(*n, wait);
    EXPECT_EQ(joined.code(), static_cast<uint32_t>(ECONNREFUSED));
    // The waiting callback runs once for the whole wait, however many attempts fail, while
    // keep_trying is asked after each failure.
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(asked, 3);
}

// start() waits for no quiet time: the gateway's own record ends its introduction, so a
// node that has it knows every subscriber on the bus.
TEST(gateway, a_publish_right_after_start_reaches_every_subscriber_already_on_the_bus) {
    auto gateway = make_gateway();
    std::vector<std::shared_ptr<vantel::node>> listeners;
    std::vector<std::shared_ptr<vantel::subscriber>> subs;
    std::vector<std::string> got;
    for (int i = 0; i < 8; ++i) {
        listeners.push_back(make_client(gateway, "listener"));
        subs.push_back(listeners.back()->subscribe(
            "/x", [&](const vantel::bson& d, void*) { got.push_back(text_of(d.raw(), "k")); }, nullptr));
    }
    // The gateway must know all eight before the talker joins. After that, anything missing at the
    // talker can only be due to its own start().
    ASSERT_TRUE(spin_until([&] { return impl(gateway).remote_subscriber_count("/x") == 8; }));

    auto talker = vantel::node::create_node("talker");
    auto pub = talker->advertise("/x");
    ASSERT_TRUE(talker->start("127.0.0.1", port_of(gateway)).success());
    // Checked with no spinning after start(): the count must already be complete when start()
    // returns, or the publish on the next line would miss someone.
    EXPECT_EQ(impl(talker).remote_subscriber_count("/x"), 8u);
    EXPECT_TRUE(pub->publish(document("k", "first")).success());
    EXPECT_TRUE(spin_until([&] { return got.size() == 8; })) << got.size();
    EXPECT_EQ(got, std::vector<std::string>(8, "first"));
}

TEST(gateway, introduces_itself_to_a_newcomer_with_the_table_first_and_its_own_record_last) {
    auto gateway = make_gateway();
    auto a = make_client(gateway, "a");
    auto b = make_client(gateway, "b");
    ASSERT_TRUE(spin_until([&] { return impl(gateway).known_nodes().size() == 2; }));
    // This peer sends nothing, so whatever it receives is what the gateway says unprompted.
    raw_peer newcomer(port_of(gateway));
    const uint32_t own = impl(gateway).id();
    std::vector<uint32_t> ids;
    ASSERT_TRUE(spin_until([&] {
        // received_on gives everything received so far, so the list is rebuilt on every pass
        // instead of added to.
        ids.clear();
        for (const vantel::packet& p : newcomer.received_on("!")) ids.push_back(vantel::unbind(p.msg).id);
        return std::find(ids.begin(), ids.end(), own) != ids.end();
    }));
    // The wait ended as soon as the gateway's own id was seen, so a count of 3 also shows that
    // both client records had arrived by then.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.back(), own);
    EXPECT_NE(std::find(ids.begin(), ids.end(), impl(a).id()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), impl(b).id()), ids.end());
}

// Each record is built once for the newcomers that follow, and built again once it changes:
// a later newcomer hears what the table holds then, not what an earlier one was told.
TEST(gateway, a_later_newcomer_is_introduced_to_the_records_as_they_are_then) {
    auto gateway = make_gateway();
    auto a = make_client(gateway, "a");
    auto b = make_client(gateway, "b");
    ASSERT_TRUE(spin_until([&] { return impl(gateway).known_nodes().size() == 2; }));
    const uint32_t own = impl(gateway).id(), a_id = impl(a).id(), b_id = impl(b).id();
    // Collects records until the last one is the gateway's own, which closes the introduction. It
    // uses EXPECT because the ASSERT macros return without a value and do not compile in a lambda
    // that returns one.
    const auto introduction = [&](raw_peer& newcomer) {
        std::vector<vantel::node_info> records;
        EXPECT_TRUE(spin_until([&] {
            records.clear();
            for (const vantel::packet& p : newcomer.received_on("!")) records.push_back(vantel::unbind(p.msg));
            return !records.empty() && records.back().id == own;
        }));
        return records;
    };
    raw_peer first(port_of(gateway));
    ASSERT_EQ(introduction(first).size(), 3u);

    // Two changes follow the first introduction, a new topic for a and the departure of b. Both
    // must show in the gateway's table before the second peer connects, or it could rightly be
    // told the old state.
    auto sub = a->subscribe("/late", vantel::subscriber_callback(), nullptr);
    ASSERT_TRUE(spin_until([&] { return impl(gateway).remote_subscriber_count("/late") == 1; }));
    b.reset();
    ASSERT_TRUE(spin_until([&] { return !impl(gateway).known_nodes().at(b_id).info.alive; }));

    raw_peer second(port_of(gateway));
    const std::vector<vantel::node_info> records = introduction(second);
    // Three records went to the first newcomer; now only a and the gateway remain.
    ASSERT_EQ(records.size(), 2u) << "the departed client is not introduced";
    EXPECT_EQ(records.front().id, a_id);
    EXPECT_EQ(records.front().in_topics, std::vector<std::string>{"/late"});
}

TEST(gateway, start_fails_when_the_peer_never_sends_node_information) {
    // A listener that accepts (the kernel completes the handshake) and never speaks.
    const int mute = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(mute, 4), 0);
    ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&at), &length), 0);

    auto n = vantel::node::create_node("unheard");
    const vantel::void_result r = n->start("127.0.0.1", ntohs(at.sin_port));
    ::close(mute);
    EXPECT_FALSE(r.success());
    EXPECT_NE(r.message().find("No node information from the gateway"), std::string::npos) << r.message();
    EXPECT_TRUE(impl(n).links().empty());
}

// One more client than the gateway serves is told so by start() and nothing else happens:
// the process and the clients already joined carry on.
TEST(gateway, start_beyond_the_connection_limit_fails_with_a_result) {
    auto gateway = vantel::node::create_node("gateway");
    vantel::gateway_limits limits;
    // Set before gateway() opens the server, with room for a single client.
    limits.max_connections = 1;
    gateway->set_gateway_limits(limits);
    ASSERT_TRUE(gateway->gateway("127.0.0.1", 0).success());
    auto first = make_client(gateway, "first");
    ASSERT_TRUE(spin_until([&] { return impl(gateway).links().size() == 1; }));

    auto refused = vantel::node::create_node("refused");
    const vantel::void_result r = refused->start("127.0.0.1", port_of(gateway));
    EXPECT_FALSE(r.success());
    // The refused client sees its connection closed by the other side, not a refused connect:
    // there is a listener, and the limit applies to what it accepts.
    EXPECT_EQ(r.code(), static_cast<uint32_t>(ECONNRESET));
    EXPECT_NE(r.message().find("closed the connection"), std::string::npos) << r.message();
    EXPECT_TRUE(impl(refused).links().empty());

    // The rest proves that the first client is still served by sending it a document from the
    // gateway.
    std::vector<std::string> got;
    auto sub = first->subscribe(
        "/still", [&](const vantel::bson& d, void*) { got.push_back(text_of(d.raw(), "k")); }, nullptr);
    auto pub = gateway->advertise("/still");
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 1; }));
    (void)pub->publish(document("k", "served"));
    EXPECT_TRUE(spin_until([&] { return !got.empty(); }));
}

TEST(gateway, a_port_in_use_fails_and_leaves_no_server) {
    auto first = make_gateway("first");
    auto second = vantel::node::create_node("second");
    const vantel::void_result r = second->gateway("127.0.0.1", port_of(first));
    EXPECT_FALSE(r.success());
    // 98 is EADDRINUSE on Linux.
    EXPECT_EQ(r.code(), 98u);
    EXPECT_FALSE(impl(second).server_port().has_value());
}

TEST(gateway, stop_gateway_service_twice_and_leave_vantel) {
    auto gateway = make_gateway();
    auto client = make_client(gateway);
    // Leaving succeeds but keeps the connection, so the link is still there for the gateway's stop
    // to break.
    EXPECT_TRUE(impl(client).leave_vantel().success());
    EXPECT_EQ(impl(client).links().size(), 1u);
    EXPECT_TRUE(impl(gateway).stop_gateway_service().success());
    const vantel::void_result again = impl(gateway).stop_gateway_service();
    EXPECT_FALSE(again.success());
    EXPECT_EQ(again.message(), "Node not started");
    // The second stop fails on the node's own state and not in a system call, so there is no errno
    // to report and the code is 0.
    EXPECT_EQ(again.code(), 0u);
    // The client notices the closed connection and drops its link.
    EXPECT_TRUE(spin_until([&] { return impl(client).links().empty(); }));
}

TEST(gateway, relays_between_three_clients_with_the_path_of_both_hops) {
    auto gateway = make_gateway();
    auto sender = make_client(gateway, "sender");
    std::vector<vantel::packet> got_b, got_c;
    auto b = make_client(gateway, "b");
    auto c = make_client(gateway, "c");
    auto sub_b = b->subscribe(
        "/x", [&](const vantel::bson& d, void*) { got_b.emplace_back(d); }, nullptr);
    auto sub_c = c->subscribe(
        "/x", [&](const vantel::bson& d, void*) { got_c.emplace_back(d); }, nullptr);
    // With this set the callback gets the whole packet as a document, not just the payload. That
    // is why the callbacks above can build a vantel::packet from it and read its path and ids.
    sub_b->set_send_packed(true);
    sub_c->set_send_packed(true);
    auto pub = sender->advertise("/x");
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 2; }));
    ASSERT_TRUE(pub->publish(document("value", "hello")).success());
    ASSERT_TRUE(spin_until([&] { return got_b.size() == 1 && got_c.size() == 1; }));
    const uint32_t s = impl(sender).id(), g = impl(gateway).id();
    for (const vantel::packet& p : {got_b[0], got_c[0]}) {
        // The path lists the nodes that passed the packet on, origin first: the sender, then the
        // gateway. The receiver is not in it, and id names the last hop while origin_id keeps the
        // sender.
        EXPECT_EQ(p.path, (vantel::id_path{s, g}));
        EXPECT_EQ(p.id, g);
        EXPECT_EQ(p.origin_id, s);
        EXPECT_EQ(text_of(p.msg.raw(), "value"), "hello");
    }
    // A copy sent back by the other client would need time to arrive, so the count is checked
    // again after more spinning.
    spin_for(50ms);
    EXPECT_EQ(got_b.size(), 1u); // no copy comes back around
}

TEST(gateway, a_departed_client_is_marked_dead_and_re_announced) {
    auto gateway = make_gateway();
    auto leaving = make_client(gateway, "leaving");
    auto observer = make_client(gateway, "observer");
    auto sub = leaving->subscribe("/y", vantel::subscriber_callback(), nullptr);
    auto pub = leaving->advertise("/z");
    const uint32_t id = impl(leaving).id();
    // The observer must have heard of the topic before the client leaves, or the emptied topic
    // lists checked at the end would prove nothing.
    ASSERT_TRUE(spin_until([&] {
        auto k = impl(observer).known_nodes().find(id);
        return k != impl(observer).known_nodes().end() && k->second.info.out_topics.size() == 1;
    }));
    ASSERT_EQ(impl(gateway).remote_subscriber_count("/y"), 1u);

    testing::internal::CaptureStderr();
    sub.reset();
    pub.reset();
    leaving.reset();
    const bool dead = spin_until([&] { return !impl(observer).known_nodes().at(id).info.alive; });
    // Taken before the ASSERT on purpose: a failing ASSERT returns from the test, and stderr would
    // stay captured for the tests after it.
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dead);
    EXPECT_NE(out.find("Setting node " + std::to_string(id) + " to dead\n"), std::string::npos) << out;
    EXPECT_EQ(impl(gateway).links().size(), 1u);
    EXPECT_EQ(impl(gateway).remote_subscriber_count("/y"), 0u);
    // The entry stays in the table under its name; only the alive flag and the topic lists change.
    const vantel::node_info& record = impl(observer).known_nodes().at(id).info;
    EXPECT_EQ(record.name, "leaving");
    EXPECT_TRUE(record.in_topics.empty());
    EXPECT_TRUE(record.out_topics.empty());
    EXPECT_FALSE(impl(gateway).known_nodes().at(id).info.alive);
}

TEST(gateway, the_last_documents_of_a_client_that_leaves_still_arrive) {
    auto gateway = make_gateway();
    auto receiver = make_client(gateway, "receiver");
    auto leaving = make_client(gateway, "leaving");
    std::vector<int32_t> got;
    auto sub = receiver->subscribe(
        "/last",
        [&](const vantel::bson& doc, void*) {
            bson_iter_t it;
            if (bson_iter_init_find(&it, doc.raw(), "n")) got.push_back(bson_iter_int32(&it));
        },
        nullptr);
    auto pub = leaving->advertise("/last");
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 1; }));
    const int32_t count = 2000;
    for (int32_t n = 0; n < count; ++n) {
        bson_t* doc = bson_new();
        BSON_APPEND_INT32(doc, "n", n);
        ASSERT_TRUE(pub->publish(vantel::bson(doc, true)).success());
    }
    // Everything is on the wire before the client goes; the gateway may not have read it yet.
    ASSERT_TRUE(spin_until([&] { return leaving->out_queue_count() == 0; }));
    // A plain sleep, not spin_for: this thread handles nothing between the last send and the
    // departure, so documents can still be unread when the connection closes.
    std::this_thread::sleep_for(20ms);
    pub.reset();
    leaving.reset();
    // Given a longer limit because up to 2000 documents still have to pass through the gateway.
    ASSERT_TRUE(spin_until([&] { return got.size() == static_cast<size_t>(count); }, 5000ms)) << got.size();
    for (int32_t n = 0; n < count; ++n) ASSERT_EQ(got[static_cast<size_t>(n)], n);
}

TEST(gateway, stop_drops_links_and_server_and_clients_notice) {
    auto gateway = make_gateway();
    auto client = make_client(gateway);
    ASSERT_TRUE(spin_until([&] { return knows(gateway, client); }));
    EXPECT_TRUE(gateway->stop().success());
    EXPECT_TRUE(impl(gateway).links().empty());
    EXPECT_FALSE(impl(gateway).server_port().has_value());
    EXPECT_TRUE(spin_until([&] { return impl(client).links().empty(); }));
    // The known-node table survives a stop.
    EXPECT_TRUE(knows(gateway, client));
}

// Joins a gateway with one bare socket peer, so a test can send packets that a real node would
// not. The gateway member comes first because the peer's initializer needs its port. SetUp returns
// once the gateway has the link, which lets tests without a further client use links()[0] as the
// peer's.
struct peer_link : ::testing::Test {
    std::shared_ptr<vantel::node> gateway = make_gateway();
    raw_peer peer{port_of(gateway)};

    void SetUp() override {
        ASSERT_TRUE(spin_until([&] { return impl(gateway).links().size() == 1; }));
    }

    // Counts all packets received on the topic since the peer connected, so the number never goes
    // down.
    size_t seen(const std::string& t) { return peer.received_on(t).size(); }
};

TEST_F(peer_link, forwards_only_topics_someone_behind_the_link_subscribed_to_and_always_node_information) {
    // The gateway introduces itself to a newcomer without being asked.
    ASSERT_TRUE(spin_until([&] { return seen("!") >= 1; }));
    auto x = gateway->advertise("/x");
    auto y = gateway->advertise("/y");
    // Node 31 is made up: the peer only claims that a node with this id and this subscription is
    // behind it. The first number in the braces rises with each new record, from 1 to 3.
    peer.send(info_packet(peer_info(31, {"/x"}), {1, 0}));
    ASSERT_TRUE(spin_until([&] { return x->subscriber_count() == 1; }));
    (void)x->publish(document("n", "1"));
    (void)y->publish(document("n", "1"));
    ASSERT_TRUE(spin_until([&] { return seen("/x") == 1; }));
    EXPECT_EQ(seen("/y"), 0u);
    const vantel::packet p = peer.received_on("/x")[0];
    EXPECT_EQ(p.path, vantel::id_path{impl(gateway).id()});
    EXPECT_EQ(p.id, impl(gateway).id());

    // A withdrawn subscription stops the traffic.
    peer.send(info_packet(peer_info(31, {}), {2, 0}));
    ASSERT_TRUE(spin_until([&] { return x->subscriber_count() == 0; }));
    (void)x->publish(document("n", "2"));
    // "*" asks for everything.
    peer.send(info_packet(peer_info(31, {"*"}), {3, 0}));
    // Waits on the link's interest, because "*" is not a subscription to /y by name.
    ASSERT_TRUE(spin_until([&] { return impl(gateway).links()[0]->interest().wants("/y"); }));
    (void)y->publish(document("n", "3"));
    ASSERT_TRUE(spin_until([&] { return seen("/y") == 1; }));
    // Still 1, so the second document on /x was not sent. It was published before the one on /y
    // that has just arrived over the same link.
    EXPECT_EQ(seen("/x"), 1u);
}

TEST(gateway, a_link_carries_only_what_nodes_behind_it_subscribed_to) {
    auto gateway = make_gateway();
    raw_peer wants_x(port_of(gateway)), wants_y(port_of(gateway));
    ASSERT_TRUE(spin_until([&] { return impl(gateway).links().size() == 2; }));
    wants_x.send(info_packet(peer_info(61, {"/x"}), {1, 0}));
    wants_y.send(info_packet(peer_info(62, {"/y"}), {1, 0}));
    auto sender = make_client(gateway, "sender");
    auto x = sender->advertise("/x");
    // Both subscriptions must be known first; otherwise the silence on the second link could just
    // mean that its peer had not been heard yet.
    ASSERT_TRUE(
        spin_until([&] { return x->subscriber_count() == 1 && impl(gateway).remote_subscriber_count("/y") == 1; }));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(x->publish(document("n", "x")).success());
    ASSERT_TRUE(spin_until([&] { return wants_x.received_on("/x").size() == 5; }));
    spin_for(30ms);
    EXPECT_TRUE(wants_y.received_on("/x").empty());
}

TEST_F(peer_link, packets_that_passed_this_node_are_dropped_unheard) {
    std::vector<std::string> got;
    auto sub = gateway->subscribe(
        "/loop", [&](const vantel::bson& d, void*) { got.push_back(text_of(d.raw(), "v")); }, nullptr);
    const uint32_t self = impl(gateway).id();
    // Both ids are introduced first, as documents from an origin the peer has not introduced are
    // dropped for that reason alone.
    for (uint32_t id : {41u, 43u}) peer.send(info_packet(peer_info(id)));
    // Builds a document that claims the given last hop and path. The origin is the first node on
    // the path, or the last hop itself when the path is empty.
    auto make = [](const std::string& v, uint32_t id, vantel::id_path path) {
        vantel::packet p(vantel::topic("/loop"), vantel::network_time{}, document("v", v), false);
        p.origin_id = path.empty() ? id : path.front();
        p.id = id;
        p.path = std::move(path);
        return p;
    };
    // The first has the gateway in the middle of its path and the second names the gateway as
    // sender, so both look like packets coming back. Only the third has never been here, and being
    // sent last, its arrival means that the other two have been handled.
    peer.send(make("in-path", 41, {41, self, 42}));
    peer.send(make("own-id", self, {}));
    peer.send(make("fresh", 43, {43}));
    ASSERT_TRUE(spin_until([&] { return !got.empty(); }));
    spin_for(30ms);
    EXPECT_EQ(got, std::vector<std::string>{"fresh"});
    const std::set<uint32_t>& heard = impl(gateway).links()[0]->ids_heard();
    // Neither the gateway's own id nor 42, named only in a dropped packet's path, is taken to be
    // behind this link.
    EXPECT_EQ(heard, (std::set<uint32_t>{41, 43}));
}

// A peer speaks only for the nodes it introduced: a document or a record under the id of the
// gateway, of another client or of a node nobody introduced is dropped and counted, and the
// node whose id was taken stays as it was.
TEST_F(peer_link, a_forged_origin_is_dropped_and_counted) {
    auto client = make_client(gateway, "client");
    std::vector<std::string> got;
    auto sub = gateway->subscribe(
        "/cmd", [&](const vantel::bson& d, void*) { got.push_back(text_of(d.raw(), "v")); }, nullptr);
    const uint32_t client_id = impl(client).id();
    ASSERT_TRUE(spin_until([&] { return impl(gateway).known_nodes().count(client_id) != 0; }));
    peer.send(info_packet(peer_info(71)));
    // Only the origin varies; the last hop and the path are 71 throughout, so nothing else can
    // cause a drop.
    auto from = [](const std::string& v, uint32_t origin) {
        vantel::packet p(vantel::topic("/cmd"), vantel::network_time{}, document("v", v), false);
        p.origin_id = origin;
        p.id = 71;
        p.path = {71};
        return p;
    };
    testing::internal::CaptureStderr();
    peer.send(from("as the gateway", impl(gateway).id()));
    peer.send(from("as another client", client_id));
    peer.send(from("as nobody", 72));
    // A record can be forged as well as a document. The high number in its stamp keeps it from
    // being passed over as older than the client's real record, so that only the origin check can
    // stop it.
    peer.send(info_packet(peer_info(client_id, {"/stolen"}), {100, 0}));
    peer.send(from("own", 71));
    const bool arrived = spin_until([&] { return !got.empty(); });
    spin_for(30ms);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(got, std::vector<std::string>{"own"});
    const vantel::known_node& kept = impl(gateway).known_nodes().at(client_id);
    EXPECT_TRUE(kept.info.alive);
    EXPECT_EQ(kept.info.name, "client");
    EXPECT_EQ(impl(gateway).remote_subscriber_count("/stolen"), 0u);
    // The client has a link too, so the peer's is found by the id heard on it and not by position.
    const auto& link = *std::find_if(impl(gateway).links().begin(), impl(gateway).links().end(),
                                     [&](const auto& l) { return l->ids_heard().count(71) != 0; });
    // Three documents and one record. The genuine document was sent last, so all four had been
    // handled when it arrived.
    EXPECT_EQ(link->forged(), 4u);
    EXPECT_NE(said.find("which is not behind the connection it came on"), std::string::npos) << said;
}

// A document that is not BSON by the full rules, or carries no payload, is dropped alone:
// neither the gateway's subscribers nor another peer get it or anything standing in for it.
TEST_F(peer_link, a_document_refused_on_arrival_is_dropped_whole) {
    raw_peer listener(port_of(gateway));
    listener.send(info_packet(peer_info(82, {"/in"})));
    peer.send(info_packet(peer_info(81)));
    std::vector<std::string> got;
    auto sub = gateway->subscribe(
        "/in", [&](const vantel::bson& d, void*) { got.push_back(text_of(d.raw(), "v")); }, nullptr);
    // The listener's claimed node 82 is the one counted; the gateway's own subscription is not
    // remote.
    ASSERT_TRUE(spin_until([&] { return impl(gateway).remote_subscriber_count("/in") == 1; }));
    const auto from_81 = [](const vantel::bson& msg) {
        vantel::packet p(vantel::topic("/in"), vantel::network_time{}, msg, false);
        p.origin_id = p.id = 81;
        p.path = {81};
        return p;
    };
    bson_t* broken = bson_new();
    // The byte c3 starts a two-byte UTF-8 character and the string ends right after it, so the
    // text is invalid although the document is otherwise well formed.
    bson_append_utf8(broken, "v", -1, "caf\xc3", 4);
    testing::internal::CaptureStderr();
    peer.send(from_81(vantel::bson(broken, true)));
    peer.send(from_81(vantel::bson()));
    peer.send(from_81(document("v", "whole")));
    const bool arrived = spin_until([&] { return !got.empty() && listener.received_on("/in").size() == 1; });
    spin_for(30ms);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(got, std::vector<std::string>{"whole"});
    const std::vector<vantel::packet> relayed = listener.received_on("/in");
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(text_of(relayed[0].msg.raw(), "v"), "whole");
}

TEST_F(peer_link, a_peer_that_vanishes_is_removed_with_its_nodes_dead) {
    peer.send(info_packet(peer_info(51, {"/q"})));
    ASSERT_TRUE(spin_until([&] { return impl(gateway).remote_subscriber_count("/q") == 1; }));
    testing::internal::CaptureStderr();
    // Closes the socket without any farewell record, so the gateway has only the broken connection
    // to go by.
    peer.close();
    const bool gone = spin_until([&] { return impl(gateway).links().empty(); });
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone);
    EXPECT_NE(out.find("Setting node 51 to dead\n"), std::string::npos) << out;
    EXPECT_FALSE(impl(gateway).known_nodes().at(51).info.alive);
    EXPECT_EQ(impl(gateway).remote_subscriber_count("/q"), 0u);
}

TEST(gateway, a_link_survives_a_callback_that_stops_the_node) {
    auto gateway = make_gateway();
    auto client = make_client(gateway);
    bool stopped = false;
    // stop() drops the client's links while a packet from one of them is still being delivered, so
    // the link must stay alive until the callback has returned.
    auto sub = client->subscribe(
        "/halt", [&](const vantel::bson&, void*) { stopped = client->stop().success(); }, nullptr);
    auto pub = gateway->advertise("/halt");
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 1; }));
    (void)pub->publish(document("k", "v"));
    ASSERT_TRUE(spin_until([&] { return stopped; }));
    EXPECT_TRUE(impl(client).links().empty());
    EXPECT_TRUE(spin_until([&] { return impl(gateway).links().empty(); }));
}

// The gateway goes and a new one takes its port: the client rejoins by itself, announces its
// subscription again and forgets the old gateway; the program hears of both changes once.
TEST(gateway, a_client_rejoins_a_gateway_restarted_on_its_port_and_delivery_resumes) {
    // The port stays free between the two gateways. Outside the ephemeral range the system will
    // not hand it to some other connection meanwhile. The result is checked because no gateway may
    // come back.
    auto gateway = make_gateway_off_ephemeral_ports("first");
    ASSERT_TRUE(gateway);
    const uint16_t port = port_of(gateway);
    const uint32_t first_id = impl(gateway).id();
    auto client = make_client(gateway);
    std::vector<vantel::gateway_event> events;
    client->set_gateway_callback([&](vantel::gateway_event e) { events.push_back(e); });
    std::vector<std::string> got;
    auto sub = client->subscribe(
        "/r", [&](const vantel::bson& d, void*) { got.push_back(text_of(d.raw(), "n")); }, nullptr);
    ASSERT_TRUE(spin_until([&] { return knows(client, gateway); }));

    gateway.reset();
    ASSERT_TRUE(spin_until([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], vantel::gateway_event::lost);
    EXPECT_TRUE(impl(client).links().empty());
    spin_for(300ms); // several failed attempts meanwhile
    // Still one event: failed attempts to rejoin are not reported to the program.
    EXPECT_EQ(events.size(), 1u);

    gateway = vantel::node::create_node("second");
    ASSERT_TRUE(gateway->gateway("127.0.0.1", port).success());
    auto pub = gateway->advertise("/r");
    // The next attempt may be up to 800 ms away; a loaded machine adds to that.
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 1; }, 10000ms));
    (void)pub->publish(document("n", "after"));
    ASSERT_TRUE(spin_until([&] { return got.size() == 1; }));
    EXPECT_EQ(got[0], "after");
    // The rejoin is told in the pass after the one that finds the gateway speaking, which may
    // also deliver its first document.
    EXPECT_TRUE(spin_until([&] { return events.size() >= 2; }));
    EXPECT_EQ(events,
              (std::vector<vantel::gateway_event>{vantel::gateway_event::lost, vantel::gateway_event::rejoined}));
    EXPECT_EQ(impl(client).links().size(), 1u);
    EXPECT_EQ(impl(client).known_nodes().count(first_id), 0u);
    EXPECT_EQ(impl(gateway).known_nodes().count(first_id), 0u) << "the client re-announced a gone gateway";
}

TEST(gateway, a_stopped_client_does_not_rejoin) {
    auto gateway = make_gateway_off_ephemeral_ports();
    ASSERT_TRUE(gateway);
    const uint16_t port = port_of(gateway);
    auto client = make_client(gateway);
    ASSERT_TRUE(spin_until([&] { return impl(gateway).links().size() == 1; }));
    gateway.reset();
    ASSERT_TRUE(spin_until([&] { return impl(client).links().empty(); }));
    (void)client->stop();
    gateway = vantel::node::create_node("second");
    ASSERT_TRUE(gateway->gateway("127.0.0.1", port).success());
    spin_for(500ms);
    EXPECT_TRUE(impl(gateway).links().empty());
}

// Daemons that start before the gateway: start_waiting() keeps trying, says so once, and
// joins as soon as the gateway listens.
TEST(gateway, start_waiting_joins_a_gateway_that_appears_later) {
    auto probe = make_gateway_off_ephemeral_ports("probe");
    ASSERT_TRUE(probe);
    const uint16_t port = port_of(probe);
    probe.reset();
    auto client = vantel::node::create_node("late");
    std::shared_ptr<vantel::node> gateway;
    int waiting = 0, tries = 0;
    const auto started = std::chrono::steady_clock::now();
    // The second callback is asked after each failed attempt and starts the gateway on its third
    // call. Three attempts are refused, and the fourth, made after the last pause, succeeds.
    const vantel::void_result joined = vantel::start_waiting(
        *client, "127.0.0.1", port,
        [&](const vantel::void_result& failed) {
            ++waiting;
            EXPECT_EQ(failed.code(), 111u) << failed.message();
        },
        [&] {
            if (++tries == 3) {
                gateway = vantel::node::create_node("gateway");
                EXPECT_TRUE(gateway->gateway("127.0.0.1", port).success());
            }
            return tries < 10;
        });
    EXPECT_TRUE(joined.success()) << joined.message();
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(tries, 3);
    // 100 + 200 + 400 ms of back-off before the fourth attempt.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
    EXPECT_TRUE(spin_until([&] { return impl(gateway).links().size() == 1; }));
}

TEST(gateway, start_waiting_gives_up_when_told_to) {
    auto probe = make_gateway("probe");
    const uint16_t port = port_of(probe);
    probe.reset();
    auto client = vantel::node::create_node("late");
    int tries = 0;
    const vantel::void_result joined = vantel::start_waiting(
        *client, "127.0.0.1", port, [](const vantel::void_result&) {}, [&] { return ++tries < 2; });
    EXPECT_TRUE(joined.failure());
    EXPECT_EQ(tries, 2);
}

} // namespace

namespace {

// Spins until a wait of `quiet` finds no work: nothing is left over from earlier steps.
bool drain(std::chrono::milliseconds quiet = 50ms) {
    // Spins before it waits, so work already pending is handled first and any new work leads to
    // another pass. The cap on passes keeps a node that never goes quiet from hanging the test;
    // the result is then false.
    for (int pass = 0; pass < 1000; ++pass) {
        (void)vantel::spinner::spin_once();
        if (!vantel::spinner::wait_for_work(quiet)) return true;
    }
    return false;
}

TEST(gateway, wait_for_work_wakes_for_a_connection_a_packet_and_a_departure) {
    auto gateway = make_gateway();
    // Far longer than any of the events should take, so a true result means the wait was woken and
    // did not run out.
    const auto long_wait = std::chrono::seconds(5);
    ASSERT_TRUE(drain());

    // Only connects. Nothing has spun since, so the accept is still waiting to be done when the
    // wait begins.
    raw_peer peer(port_of(gateway));
    EXPECT_TRUE(vantel::spinner::wait_for_work(long_wait)) << "a pending accept";
    ASSERT_TRUE(drain());
    ASSERT_EQ(impl(gateway).links().size(), 1u);

    peer.send(info_packet(peer_info(4242)));
    EXPECT_TRUE(vantel::spinner::wait_for_work(long_wait)) << "a received packet";
    (void)vantel::spinner::spin_once();
    EXPECT_EQ(impl(gateway).known_nodes().count(4242), 1u);
    // Draining between the steps matters: work left over from the packet would wake the next wait,
    // which would then say nothing about the departure.
    ASSERT_TRUE(drain());

    peer.close();
    EXPECT_TRUE(vantel::spinner::wait_for_work(long_wait)) << "a connection gone";
    ASSERT_TRUE(spin_until([&] { return impl(gateway).links().empty(); }));
}

} // namespace
