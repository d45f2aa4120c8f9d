#include "loopback.hpp"
#include "tcp_server.hpp"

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

namespace {

// Keeps the pointer to tell sockets apart, and the open state as it was during the call, because
// the server may close the socket right afterwards.
struct event {
    std::string listener;
    bool connected;
    tcp_socket* socket;
    bool open_during_call;
};

struct recording_listener : tcp_server_listener {
    std::string name;
    // A reference, so that several listeners add to one log and their relative order is kept. The
    // vector must outlive the listener.
    std::vector<event>& log;
    recording_listener(const std::string& n, std::vector<event>& l) : name(n), log(l) {}
    void server_connection(tcp_socket* s) override { log.push_back({name, true, s, s->is_open()}); }
    void server_disconnection(tcp_socket* s) override { log.push_back({name, false, s, s->is_open()}); }
};

// Spins until `done` holds or a second has passed.
bool spin_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        (void)spinner::spin_once();
        usleep(1000);
    }
    return true;
}

// The kernel completes the handshake from the listen backlog, so this returns before the server
// has accepted anything; callers must spin afterwards. It uses EXPECT because ASSERT does not
// compile in a function that returns a value.
std::unique_ptr<tcp_socket> connect_to(uint16_t port) {
    std::unique_ptr<tcp_socket> client(new tcp_socket());
    EXPECT_TRUE(client->open());
    EXPECT_TRUE(client->connect({loopback_host, port}));
    return client;
}

// A listening server on a port the system picks, with listeners a, b, a in that order.
struct tcp_server_spun : ::testing::Test {
    tcp_server server{{loopback_host, 0}};
    // Must stay above a and b, which are built with a reference to it.
    std::vector<event> log;
    recording_listener a{"a", log};
    recording_listener b{"b", log};
    uint16_t port = 0;

    void SetUp() override {
        ASSERT_TRUE(server.open());
        ASSERT_TRUE(server.port().has_value());
        // port() answers in network byte order, while the address passed to connect() takes host
        // order.
        port = ntohs(server.port().get());
        (void)server.add_tcp_server_listener(&a);
        (void)server.add_tcp_server_listener(&b);
        (void)server.add_tcp_server_listener(&a);
    }
    std::string order() const {
        std::string names;
        // Two connections told to a, b, a give "+a+b+a+a+b+a"; one departure gives "-a-b-a".
        for (const event& e : log) names += (e.connected ? "+" : "-") + e.listener;
        return names;
    }
};

TEST(tcp_server, open_on_a_port_in_use_fails_with_98_until_the_other_closes) {
    tcp_server first({loopback_host, 0});
    ASSERT_TRUE(first.open());
    uint16_t port = ntohs(first.port().get());
    tcp_server second({loopback_host, port});
    void_result taken = second.open();
    EXPECT_FALSE(taken.success());
    EXPECT_EQ(taken.code(), static_cast<uint32_t>(EADDRINUSE));
    // A failed open() must not leave a half-open socket behind. The same object is opened again
    // below, once the port is free.
    EXPECT_FALSE(second.socket().is_open());
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second.open());
}

TEST_F(tcp_server_spun, connections_and_disconnections_reach_listeners_in_order) {
    std::unique_ptr<tcp_socket> one = connect_to(port);
    std::unique_ptr<tcp_socket> two = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 2; }));
    ASSERT_EQ(order(), "+a+b+a+a+b+a");
    // Each connection logs three entries, so indexes 0 to 2 belong to the first client and 3 to 5
    // to the second.
    tcp_socket* first = log[0].socket;
    EXPECT_NE(first, log[3].socket);
    // address() on an accepted socket is the peer's, so its port matches the client's own. Both
    // are in network order and need no conversion.
    EXPECT_EQ(first->address().get().port, one->port().get());
    EXPECT_FALSE(first->blocking().unwrap());

    log.clear();
    one->close();
    // The client's close reaches the server as an end of stream, which it finds while spinning.
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    ASSERT_EQ(order(), "-a-b-a");
    for (const event& e : log) {
        EXPECT_EQ(e.socket, first);
        EXPECT_TRUE(e.open_during_call) << "listeners hear before the socket is closed";
    }
}

TEST_F(tcp_server_spun, a_socket_closed_by_the_io_thread_counts_as_gone) {
    std::unique_ptr<tcp_socket> client = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    // Taken before the log is cleared, as the log is the test's only way to the server's own
    // socket.
    tcp_socket* accepted = log.front().socket;
    log.clear();
    (void)server.remove_tcp_server_listener(&b);
    // What the I/O thread does to a connection it gave up on; the peer is still there,
    // so a peek alone would find nothing.
    accepted->close();
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 0; }));
    EXPECT_EQ(order(), "-a-a") << "b removed, both entries of a kept";
    for (const event& e : log) EXPECT_EQ(e.socket, accepted);
}

TEST_F(tcp_server_spun, unread_data_keeps_a_client_and_the_peek_consumes_nothing) {
    std::unique_ptr<tcp_socket> client = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    tcp_socket* accepted = log.front().socket;
    const uint8_t byte = 42;
    ASSERT_EQ(client->send(&byte, 1, tcp_socket::none).unwrap(), 1u);
    // Without this wait the five spins could run before the byte arrives and would prove nothing
    // about unread data.
    ASSERT_TRUE(wait_for(accepted->fd(), POLLIN, 2000));
    for (int i = 0; i < 5; ++i) (void)spinner::spin_once();
    EXPECT_EQ(server.client_count(), 1u);
    uint8_t got = 0;
    // The byte is still there to read, so the server's look at the connection did not take it away
    // from the real reader.
    EXPECT_EQ(accepted->recv(&got, 1, tcp_socket::none).unwrap(), 1u);
    EXPECT_EQ(got, 42);
}

TEST_F(tcp_server_spun, a_listener_removed_is_never_told_and_close_deletes_each_client_once) {
    (void)server.remove_tcp_server_listener(&a);
    (void)server.remove_tcp_server_listener(&a);
    std::unique_ptr<tcp_socket> client = connect_to(port);
    ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
    EXPECT_EQ(order(), "+b");
    log.clear();
    EXPECT_TRUE(server.close());
    // A second close must succeed as well and must not touch the clients already deleted.
    EXPECT_TRUE(server.close());
    EXPECT_EQ(server.client_count(), 0u);
    EXPECT_FALSE(server.socket().is_open());
    // Spinning after the close gives a leftover callback the chance to run, so the empty log
    // covers that case too.
    for (int i = 0; i < 3; ++i) (void)spinner::spin_once();
    EXPECT_TRUE(log.empty()) << "closing tells no listener, and a closed server accepts nothing";
}

} // namespace
