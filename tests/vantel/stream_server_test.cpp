/*
 * Runs a listening server on loopback ports picked by the system and checks how it accepts
 * clients, notices their departure, informs its listeners, enforces its cap and closes. Accepting
 * and noticing happen while the spinner turns, so a test connects or closes a client and then
 * spins until client_count() has the expected value. Recording listeners append each call to one
 * log, from which the tests read order, socket and state. The last two tests leave the server's
 * behaviour aside and check the lookup of a peer's user and the matching of users against lists.
 */
#include "loopback.hpp"
#include "support/bus_wait.hpp"
#include "transport/peer_credentials.hpp"
#include "transport/stream_server.hpp"

#include <vantel/spinner.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vantel;
using namespace vantel_test;
using pellar_test::spin_until;

namespace {

// One call to a listener. Whether the socket is open is sampled during the call, because the
// server closes it after a disconnection is reported; from then on the pointer serves only for
// comparison.
struct event {
    std::string listener;
    bool connected;
    stream_socket* socket;
    bool open_during_call;
};

// The log is held by reference, so several listeners can share one and their calls appear
// interleaved as they happened. It must outlive the listener.
struct recording_listener : stream_server_listener {
    std::string name;
    std::vector<event>& log;
    recording_listener(const std::string& n, std::vector<event>& l) : name(n), log(l) {}
    void server_connection(stream_socket* s) override { log.push_back({name, true, s, s->is_open()}); }
    void server_disconnection(stream_socket* s) override { log.push_back({name, false, s, s->is_open()}); }
};

// The kernel completes the handshake from the listen backlog, so connect() can succeed before the
// server has accepted anything; callers spin afterwards. EXPECT is used because ASSERT cannot
// return from a function with a result.
std::unique_ptr<tcp_socket> connect_to(uint16_t port) {
    std::unique_ptr<tcp_socket> client(new tcp_socket());
    EXPECT_TRUE(client->open());
    EXPECT_TRUE(client->connect({loopback_host, port}));
    return client;
}

// A listening server on a port the system picks, with listeners a, b, a in that order.
struct stream_server_spun : ::testing::Test {
    stream_server server{{loopback_host, 0}};
    // Declared before the listeners, which bind to it when they are constructed.
    std::vector<event> log;
    recording_listener a{"a", log};
    recording_listener b{"b", log};
    uint16_t port = 0;

    void SetUp() override {
        ASSERT_TRUE(server.open());
        ASSERT_TRUE(server.port().has_value());
        // port() gives network byte order, while connect_to() takes the number in host order.
        port = ntohs(server.port().get());
        (void)server.add_stream_server_listener(&a);
        (void)server.add_stream_server_listener(&b);
        (void)server.add_stream_server_listener(&a);
    }
    // Writes the log as one string, "+" for a connection and "-" for a disconnection: one client
    // reported to a, b and a gives "+a+b+a".
    std::string order() const {
        std::string names;
        for (const event& e : log) names += (e.connected ? "+" : "-") + e.listener;
        return names;
    }
};

TEST(stream_server, open_on_a_port_in_use_fails_with_98_until_the_other_closes) {
    stream_server first({loopback_host, 0});
    ASSERT_TRUE(first.open());
    uint16_t port = ntohs(first.port().get());
    stream_server second({loopback_host, port});
    void_result taken = second.open();
    EXPECT_FALSE(taken.success());
    EXPECT_EQ(taken.code(), static_cast<uint32_t>(EADDRINUSE));
    // The failed open() leaves no open socket behind, and the same object can be opened again once
    // the port is free.
    EXPECT_FALSE(second.socket().is_open());
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second.open());
}

TEST_F(stream_server_spun, connections_and_disconnections_reach_listeners_in_order) {
    std::unique_ptr<tcp_socket> one = connect_to(port);
    std::unique_ptr<tcp_socket> two = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 2; }));
    ASSERT_EQ(order(), "+a+b+a+a+b+a");
    // Each client makes three entries, so entries 0 to 2 belong to the first and 3 to 5 to the
    // second. The ASSERT on the order above also guards these indexes.
    stream_socket* first = log[0].socket;
    EXPECT_NE(first, log[3].socket);
    EXPECT_EQ(first->address().get().port, one->port().get());
    // A blocking socket could hold up the spinning thread when the server peeks at a quiet client.
    EXPECT_FALSE(first->blocking().unwrap());

    log.clear();
    one->close();
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    ASSERT_EQ(order(), "-a-b-a");
    for (const event& e : log) {
        EXPECT_EQ(e.socket, first);
        EXPECT_TRUE(e.open_during_call) << "listeners hear before the socket is closed";
    }
}

TEST_F(stream_server_spun, a_socket_closed_by_the_io_thread_counts_as_gone) {
    std::unique_ptr<tcp_socket> client = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    // The pointer is copied before the log is cleared; the three entries of this single client all
    // hold the same one.
    stream_socket* accepted = log.front().socket;
    log.clear();
    (void)server.remove_stream_server_listener(&b);
    // What the I/O thread does to a connection it gave up on; the peer is still there,
    // so a peek alone would find nothing.
    accepted->close();
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 0; }));
    EXPECT_EQ(order(), "-a-a") << "b removed, both entries of a kept";
    for (const event& e : log) EXPECT_EQ(e.socket, accepted);
}

TEST_F(stream_server_spun, unread_data_keeps_a_client_and_the_peek_consumes_nothing) {
    std::unique_ptr<tcp_socket> client = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    stream_socket* accepted = log.front().socket;
    const uint8_t byte = 42;
    ASSERT_EQ(client->send(&byte, 1, tcp_socket::none).unwrap(), 1u);
    // The byte must have arrived before the spins, or the server's peeks would find nothing and
    // the test would prove nothing.
    ASSERT_TRUE(wait_for(accepted->fd(), POLLIN, 2000));
    for (int i = 0; i < 5; ++i) (void)spinner::spin_once();
    EXPECT_EQ(server.client_count(), 1u);
    uint8_t got = 0;
    // Had a peek taken the byte, this receive would find none.
    EXPECT_EQ(accepted->recv(&got, 1, tcp_socket::none).unwrap(), 1u);
    EXPECT_EQ(got, 42);
}

TEST_F(stream_server_spun, a_listener_removed_is_never_told_and_close_deletes_each_client_once) {
    (void)server.remove_stream_server_listener(&a);
    (void)server.remove_stream_server_listener(&a);
    std::unique_ptr<tcp_socket> client = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    // The fixture added a twice and both entries are removed above, so b alone hears of the
    // client.
    EXPECT_EQ(order(), "+b");
    log.clear();
    EXPECT_TRUE(server.close());
    // Closing again must succeed as well, with no client left to delete.
    EXPECT_TRUE(server.close());
    EXPECT_EQ(server.client_count(), 0u);
    EXPECT_FALSE(server.socket().is_open());
    // Gives a late notification or accept the chance to show itself before the log is checked.
    for (int i = 0; i < 3; ++i) (void)spinner::spin_once();
    EXPECT_TRUE(log.empty()) << "closing tells no listener, and a closed server accepts nothing";
}

// The cap: one connection more than it allows is accepted and closed at once; the listeners
// never hear of it, and the backlog is the system's maximum by default.
TEST(stream_server, a_connection_over_the_cap_is_closed_at_once) {
    gateway_limits limits;
    limits.max_connections = 2;
    stream_server server({loopback_host, 0}, limits);
    ASSERT_TRUE(server.open());
    std::vector<event> log;
    recording_listener a{"a", log};
    (void)server.add_stream_server_listener(&a);
    const uint16_t port = ntohs(server.port().get());
    auto first = connect_to(port);
    auto second = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 2; }));
    // Capturing starts before the third client connects, since the refusal is printed while
    // spinning. The outcome is stored and checked only after the capture ends, so no early return
    // can leave stderr captured.
    testing::internal::CaptureStderr();
    auto third = connect_to(port);
    const bool closed = spin_until([&] {
        uint8_t byte;
        result<uint32_t> got = third->recv(&byte, 1, tcp_socket::none);
        // A successful receive of 0 bytes is the end of the stream; a failed one only means that
        // the spinning goes on.
        return got && got.unwrap() == 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closed);
    EXPECT_EQ(server.client_count(), 2u);
    // One entry for each of the two admitted clients, and none for the third.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_NE(err.find("Refused connection: already serving the most connections, 2"), std::string::npos) << err;
    // Once one leaves, there is room again.
    first.reset();
    // The server must notice the departure first; with two clients still counted, the fourth would
    // be refused like the third.
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    auto fourth = connect_to(port);
    EXPECT_TRUE(spin_until([&] { return server.client_count() == 2; }));
}

TEST(stream_server, the_kernel_names_the_user_of_a_connecting_loopback_socket) {
    connected_pair pair;
    // Both ends of the pair belong to this process, so the peer's user must be the test's own
    // effective user.
    const option<uint32_t> uid = peer_uid(pair.server->fd());
    ASSERT_TRUE(uid.has_value()) << "socket diagnostics found no peer";
    EXPECT_EQ(uid.get(), ::geteuid());
    // The client's side is asked the same way: its peer is the listener's process too.
    EXPECT_EQ(peer_uid(pair.client.fd()).get(), ::geteuid());
    // A bad descriptor gives no value at all, since a default of 0 would name root.
    EXPECT_FALSE(peer_uid(-1).has_value());
}

TEST(stream_server, users_are_admitted_by_number_or_by_group) {
    const uint32_t me = ::geteuid();
    EXPECT_TRUE(user_among(me, {me}, {}));
    EXPECT_FALSE(user_among(me, {me + 1}, {}));
    // A user's primary group is recorded with the account and often missing from the group's
    // member list, so searching member lists alone would not find it.
    EXPECT_TRUE(user_among(me, {}, {static_cast<uint32_t>(::getegid())})) << "the primary group counts";
    // Two empty lists admit nobody, not everybody.
    EXPECT_FALSE(user_among(me, {}, {}));
}

} // namespace
