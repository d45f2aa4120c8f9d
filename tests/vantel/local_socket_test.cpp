// The local door: a gateway at loopback also listens on a Unix socket named after its port,
// and clients on this machine use it, unless it is not the TCP port's owner that listens.
#include "loopback.hpp"
#include "support/bus_wait.hpp"
#include "transport/local/local_socket.hpp"
#include "transport/peer_credentials.hpp"
#include "transport/stream_server.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

using namespace vantel;
using namespace vantel_test;
using pellar_test::spin_until;

namespace {

int family_of(int fd) {
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 ? own.ss_family : -1;
}

// A port nobody listens on right now.
uint16_t free_port() {
    loopback_listener probe;
    return local_port(probe.socket);
}

struct tcp_only_setting {
    explicit tcp_only_setting(const char* value) { ::setenv("VANTEL_TCP_ONLY", value, 1); }
    ~tcp_only_setting() { ::unsetenv("VANTEL_TCP_ONLY"); }
};

// Connects a client to 127.0.0.1:`port`, either way a connection can be made.
std::unique_ptr<tcp_socket> client_of(uint16_t port, bool waiting) {
    auto client = std::make_unique<tcp_socket>();
    EXPECT_TRUE(client->open());
    if (waiting) {
        EXPECT_TRUE(client->connect({loopback_host, port}));
    } else {
        EXPECT_TRUE(client->start_connect({loopback_host, port}));
        EXPECT_TRUE(spin_until([&] {
            result<bool> done = client->connect_done();
            return done.failure() || done.unwrap();
        }));
    }
    return client;
}

TEST(local_socket, a_server_at_loopback_or_every_address_serves_local_clients_at_its_door) {
    for (const char* host : {loopback_host, ""}) {
        for (bool waiting : {true, false}) {
            SCOPED_TRACE(std::string("server at '") + host + "', " + (waiting ? "connect" : "start_connect"));
            const uint16_t port = free_port();
            stream_server server({host, port});
            ASSERT_TRUE(server.open());
            auto client = client_of(port, waiting);
            EXPECT_EQ(family_of(client->fd()), AF_UNIX);
            ASSERT_TRUE(client->address().has_value());
            EXPECT_EQ(client->address().get().port, port) << "the address stays the TCP one";
            ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
            const uint8_t text[] = "abc";
            ASSERT_TRUE(client->send(text, sizeof text, tcp_socket::none));
            EXPECT_EQ(peer_uid(client->fd()).get(), ::geteuid());
        }
    }
}

TEST(local_socket, clients_use_tcp_when_told_or_where_there_is_no_door) {
    const uint16_t port = free_port();
    stream_server server({loopback_host, port});
    ASSERT_TRUE(server.open());
    {
        const tcp_only_setting tcp_only("1");
        EXPECT_EQ(family_of(client_of(port, true)->fd()), AF_INET);
        EXPECT_EQ(family_of(client_of(port, false)->fd()), AF_INET);
    }
    // Only a server of its own port at 127.0.0.1 or every address has a door.
    EXPECT_EQ(listen_local({loopback_host, 0}, 4), -1);
    EXPECT_EQ(listen_local({"127.0.0.2", free_port()}, 4), -1);
    EXPECT_EQ(listen_local({loopback_host, port}, 4), -1) << "the server holds that name";
    stream_server elsewhere({"127.0.0.2", port});
    ASSERT_TRUE(elsewhere.open());
    auto client = std::make_unique<tcp_socket>();
    ASSERT_TRUE(client->open());
    ASSERT_TRUE(client->connect({"127.0.0.2", port}));
    EXPECT_EQ(family_of(client->fd()), AF_INET) << "127.0.0.2 is not the door's address";
    ASSERT_TRUE(spin_until([&] { return elsewhere.client_count() == 1; }));
    EXPECT_EQ(server.client_count(), 0u);
}

TEST(local_socket, a_name_taken_by_another_than_the_ports_owner_wins_no_client) {
    const uint16_t port = free_port();
    // Nobody holds the TCP port: a door without it is nobody's.
    const int squatter = listen_local({loopback_host, port}, 4);
    ASSERT_GE(squatter, 0);
    EXPECT_EQ(connect_local(resolve({loopback_host, port}).get()), -1);
    ::close(squatter);
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to make";
    // The port's owner is this user; the name is taken by another.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        if (::setuid(65534) != 0) _exit(2);
        const int fd = listen_local({loopback_host, port}, 4);
        const char said = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &said, 1) != 1) _exit(3);
        ::pause();
        _exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    tcp_socket listening;
    ASSERT_TRUE(listening.open());
    ASSERT_TRUE(listening.bind({loopback_host, port}));
    ASSERT_TRUE(listening.listen(4));
    EXPECT_EQ(said, 'y');
    EXPECT_EQ(connect_local(resolve({loopback_host, port}).get()), -1);
    auto client = std::make_unique<tcp_socket>();
    ASSERT_TRUE(client->open());
    EXPECT_TRUE(client->connect({loopback_host, port}));
    EXPECT_EQ(family_of(client->fd()), AF_INET) << "the client reached the port's owner over TCP";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

} // namespace
