// The local door: a gateway at loopback also listens on a Unix socket named after its port,
// and clients on this machine join and rejoin at it, unless it is not the TCP port's owner
// that listens.
#include "loopback.hpp"
#include "node/gateway_rejoin.hpp"
#include "support/bus_wait.hpp"
#include "transport/local/local_socket.hpp"
#include "transport/local/local_transport.hpp"
#include "transport/peer_credentials.hpp"
#include "transport/stream_server.hpp"

#include <vantel/node.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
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

// The two ways a client reaches a gateway's door: a join opens a local transport, a rejoin
// polls its attempts. The socket of either; null when it found no door.
struct door_client {
    std::unique_ptr<local_transport> joined;
    std::unique_ptr<stream_socket> rejoined;
    const stream_socket* socket() const { return joined ? joined->socket() : rejoined.get(); }
};

door_client client_of(uint16_t port, bool rejoin) {
    const socket_address address{loopback_host, port};
    door_client client;
    if (rejoin) {
        gateway_rejoin attempts(address);
        EXPECT_TRUE(
            spin_until([&] { return (client.rejoined = attempts.poll(gateway_rejoin::clock::now())) != nullptr; }));
        return client;
    }
    client.joined = std::make_unique<local_transport>(address);
    if (client.joined->open().failure()) client.joined.reset();
    return client;
}

TEST(local_socket, a_server_at_loopback_or_every_address_serves_local_clients_at_its_door) {
    for (const char* host : {loopback_host, ""}) {
        for (bool rejoin : {false, true}) {
            SCOPED_TRACE(std::string("server at '") + host + "', " + (rejoin ? "rejoin" : "join"));
            const uint16_t port = free_port();
            stream_server server({host, port});
            ASSERT_TRUE(server.open());
            door_client client = client_of(port, rejoin);
            const stream_socket* socket = client.socket();
            ASSERT_NE(socket, nullptr);
            EXPECT_EQ(family_of(socket->fd()), AF_UNIX);
            ASSERT_TRUE(socket->address().has_value());
            EXPECT_EQ(socket->address().get().port, port) << "the address stays the TCP one";
            ASSERT_TRUE(spin_until([&] { return server.client_count() == 1; }));
            const uint8_t text[] = "abc";
            ASSERT_TRUE(const_cast<stream_socket*>(socket)->send(text, sizeof text, stream_socket::none));
            EXPECT_EQ(peer_uid(socket->fd()).get(), ::geteuid());
        }
    }
}

TEST(local_socket, clients_use_tcp_when_told_or_where_there_is_no_door) {
    const uint16_t port = free_port();
    stream_server server({loopback_host, port});
    ASSERT_TRUE(server.open());
    {
        const tcp_only_setting tcp_only("1");
        EXPECT_EQ(client_of(port, false).socket(), nullptr);
        door_client rejoined = client_of(port, true);
        ASSERT_NE(rejoined.socket(), nullptr);
        EXPECT_EQ(family_of(rejoined.socket()->fd()), AF_INET);
    }
    // Only a server of its own port at 127.0.0.1 or every address has a door.
    EXPECT_EQ(listen_local({loopback_host, 0}, 4), -1);
    EXPECT_EQ(listen_local({"127.0.0.2", free_port()}, 4), -1);
    EXPECT_EQ(listen_local({loopback_host, port}, 4), -1) << "the server holds that name";
    stream_server elsewhere({"127.0.0.2", port});
    ASSERT_TRUE(elsewhere.open());
    local_transport client({"127.0.0.2", port});
    const void_result opened = client.open();
    EXPECT_FALSE(opened.success()) << "127.0.0.2 is not the door's address";
    EXPECT_EQ(opened.message(), "No local door to use for 127.0.0.2");
    EXPECT_FALSE(client.socket()->is_open());
    EXPECT_EQ(server.client_count(), 0u);
}

// Sockets bound to the door's name: its listener and every connection it accepted.
size_t door_sockets(uint16_t port) {
    std::ifstream table("/proc/net/unix");
    const std::string name = " @vantel." + std::to_string(port);
    size_t count = 0;
    for (std::string line; std::getline(table, line);)
        if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) ++count;
    return count;
}

TEST(local_socket, a_node_joins_a_gateway_on_this_machine_at_its_door_and_over_tcp_when_told) {
    for (const bool tcp_only : {false, true}) {
        SCOPED_TRACE(tcp_only ? "VANTEL_TCP_ONLY=1" : "default");
        const uint16_t port = free_port();
        std::shared_ptr<node> gateway = node::create_node("gateway");
        ASSERT_TRUE(gateway->gateway(loopback_host, port));
        ASSERT_EQ(door_sockets(port), 1u) << "the listener alone";
        const tcp_only_setting setting(tcp_only ? "1" : "0");
        std::shared_ptr<node> client = node::create_node("client");
        ASSERT_TRUE(client->start(loopback_host, port));
        EXPECT_EQ(door_sockets(port), tcp_only ? 1u : 2u);
    }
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
    EXPECT_EQ(client_of(port, false).socket(), nullptr) << "the client joins the port's owner over TCP";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

} // namespace
