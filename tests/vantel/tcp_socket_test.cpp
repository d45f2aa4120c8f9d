#include "loopback.hpp"
#include "transport/network_interface.hpp"
#include "transport/tcp/tcp_socket.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace vantel;
using vantel_test::connected_pair;
using vantel_test::local_port;
using vantel_test::loopback_host;
using vantel_test::loopback_listener;

namespace {

// The label in what is needed because every caller fails on the same lines here, and only the
// label tells which operation it was.
void expect_not_open(const void_result& r, const std::string& what) {
    EXPECT_FALSE(r.success()) << what;
    EXPECT_EQ(r.message(), "tcp_socket not open") << what;
    EXPECT_EQ(r.code(), 0u) << what;
}

// Serves for a socket never opened and for one closed again: the two states must look the same
// from outside. The port given to connect() does not matter, as the call is refused before any
// connection is tried.
void expect_all_not_open(tcp_socket& socket) {
    result<bool> blocking = socket.blocking();
    expect_not_open(blocking, "blocking");
    expect_not_open(socket.set_blocking(true), "set_blocking");
    expect_not_open(socket.bind({loopback_host, 0}), "bind");
    expect_not_open(socket.listen(1), "listen");
    expect_not_open(socket.connect({loopback_host, 1}), "connect");
    EXPECT_FALSE(socket.port().has_value());
    EXPECT_FALSE(socket.is_open());
}

bool nodelay(const stream_socket& socket) {
    int on = 0;
    socklen_t length = sizeof on;
    EXPECT_EQ(getsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    return on != 0;
}

TEST(tcp_socket, operations_fail_when_not_open) {
    tcp_socket socket;
    expect_all_not_open(socket);
    ASSERT_TRUE(socket.open());
    // Binding first gives the socket a local port, so the check after close() shows that port() no
    // longer reports it.
    ASSERT_TRUE(socket.bind({loopback_host, 0}));
    socket.close();
    EXPECT_FALSE(socket.address().has_value());
    expect_all_not_open(socket);
    socket.close(); // a second close does nothing
    // send and recv make the system call regardless and report its error.
    uint8_t byte = 0;
    // Unlike the operations above, which answer with code 0, these two pass the system's own error
    // on.
    EXPECT_EQ(socket.send(&byte, 1, tcp_socket::none).code(), static_cast<uint32_t>(EBADF));
    EXPECT_EQ(socket.recv(&byte, 1, tcp_socket::none).code(), static_cast<uint32_t>(EBADF));
}

TEST(tcp_socket, bind_to_port_zero_reports_the_chosen_port_in_network_order) {
    tcp_socket listener;
    ASSERT_TRUE(listener.open());
    ASSERT_TRUE(listener.bind({"", 0}));
    ASSERT_TRUE(listener.listen(4));
    ASSERT_TRUE(listener.port().has_value());
    // Without the conversion a little-endian machine would misread the number: port 8080 is 0x1F90
    // and would come out as 0x901F, which is 36895.
    uint16_t port = ntohs(listener.port().get());
    EXPECT_NE(port, 0);
    ASSERT_TRUE(listener.address().has_value());
    EXPECT_EQ(listener.address().get().address, "");

    // Bound to every local address, so 127.0.0.1 reaches it on the reported port.
    tcp_socket client;
    ASSERT_TRUE(client.open());
    EXPECT_TRUE(client.connect({loopback_host, port}));
}

TEST(tcp_socket, unresolvable_host_fails_bind_and_connect_and_keeps_socket_open) {
    // A label longer than 63 characters is rejected by the resolver before any query.
    const std::string name = std::string(70, 'x') + ".invalid";
    tcp_socket socket;
    ASSERT_TRUE(socket.open());
    void_result bound = socket.bind({name, 0});
    EXPECT_FALSE(bound.success());
    // The message must name the host, so that a wrong setting can be found from the log.
    EXPECT_NE(bound.message().find(name), std::string::npos);
    EXPECT_TRUE(socket.is_open());
    EXPECT_FALSE(socket.address().has_value());
    // An open socket that was never bound reports port 0, while a bind to port 0 would have been
    // given a real number.
    EXPECT_EQ(socket.port().get(), 0) << "bind must not have been called";
    EXPECT_FALSE(socket.connect({name, 1}).success());
    EXPECT_TRUE(socket.is_open());
}

TEST(tcp_socket, rebinding_a_port_with_a_connection_in_time_wait_succeeds) {
    uint16_t port = 0;
    {
        connected_pair pair;
        port = local_port(pair.listener.socket);
        // The accepted side closes first, leaving the port's connection in TIME_WAIT.
        pair.server->close();
        uint8_t byte;
        // The client's recv fails with EAGAIN until the server's end of stream arrives, then
        // succeeds with 0. Only after that does the block end and close the client, which keeps
        // the server's side the first to close and so the one left in TIME_WAIT.
        for (int i = 0; i < 1000 && pair.client.recv(&byte, 1, tcp_socket::none).code() == EAGAIN; ++i) {
            usleep(1000);
        }
    }
    tcp_socket again;
    ASSERT_TRUE(again.open());
    // Linux refuses this bind unless SO_REUSEADDR is set, so a server could otherwise not restart
    // on its port for a while.
    EXPECT_TRUE(again.bind({loopback_host, port}));
    EXPECT_TRUE(again.listen(1));
}

TEST(tcp_socket, opened_and_accepted_sockets_are_non_blocking_with_nodelay) {
    connected_pair pair;
    for (const stream_socket* socket : {static_cast<stream_socket*>(&pair.client), pair.server.get()}) {
        EXPECT_FALSE(socket->blocking().unwrap());
        EXPECT_TRUE(nodelay(*socket));
    }
    ASSERT_TRUE(pair.server->address().has_value());
    EXPECT_EQ(pair.server->address().get().address, loopback_host);
    EXPECT_EQ(pair.server->address().get().port, pair.client.port().get());
}

TEST(tcp_socket, connect_waits_for_the_handshake_and_restores_the_mode) {
    loopback_listener listener;
    tcp_socket client;
    ASSERT_TRUE(client.open());
    ASSERT_FALSE(client.blocking().unwrap());
    // A non-blocking connect would return EINPROGRESS; this one completes.
    ASSERT_TRUE(client.connect(listener.address()));
    // connect() may switch to blocking only for its own duration; a socket left blocking could
    // later stall its user in recv or send.
    EXPECT_FALSE(client.blocking().unwrap());
    ASSERT_TRUE(client.address().has_value());
    EXPECT_EQ(client.address().get().port, listener.address().port);

    tcp_socket blocking_client;
    ASSERT_TRUE(blocking_client.open());
    ASSERT_TRUE(blocking_client.set_blocking(true));
    ASSERT_TRUE(blocking_client.connect(listener.address()));
    // The earlier mode is restored, not simply set to non-blocking: a socket that was blocking
    // stays so.
    EXPECT_TRUE(blocking_client.blocking().unwrap());
}

TEST(tcp_socket, connect_to_a_closed_port_is_refused_and_stays_non_blocking) {
    uint16_t port;
    {
        loopback_listener gone;
        // The listener goes away at the end of this block, which leaves a port number on which
        // nothing listens.
        port = local_port(gone.socket);
    }
    tcp_socket client;
    ASSERT_TRUE(client.open());
    void_result connected = client.connect({loopback_host, port});
    EXPECT_FALSE(connected.success());
    EXPECT_EQ(connected.code(), static_cast<uint32_t>(ECONNREFUSED));
    EXPECT_EQ(connected.message(), std::strerror(ECONNREFUSED));
    EXPECT_TRUE(client.is_open());
    // A failed connect stores no peer address, and the mode must be restored on this path as well.
    EXPECT_FALSE(client.address().has_value());
    EXPECT_FALSE(client.blocking().unwrap());
}

TEST(tcp_socket, accept_and_recv_with_nothing_waiting_fail_with_code_11) {
    connected_pair pair;
    result<stream_socket*> accepted = pair.listener.socket.accept();
    EXPECT_FALSE(accepted.success());
    EXPECT_EQ(accepted.code(), 11u);
    uint8_t byte;
    EXPECT_EQ(pair.server->recv(&byte, 1, tcp_socket::peek).code(), 11u);
    EXPECT_EQ(pair.server->recv(&byte, 1, tcp_socket::none).code(), 11u);
}

TEST(tcp_socket, peek_leaves_data_and_reports_an_orderly_close_as_zero) {
    connected_pair pair;
    const uint8_t sent[] = {7, 8};
    ASSERT_EQ(pair.client.send(sent, 2, tcp_socket::none).unwrap(), 2u);
    pair.client.close();
    // Leaves time for both the data and the close to arrive, so the peeks run with the close
    // already pending behind the two bytes.
    usleep(20000);

    uint8_t byte = 0;
    for (int i = 0; i < 2; ++i) { // peeking twice sees the same byte
        result<uint32_t> peeked = pair.server->recv(&byte, 1, tcp_socket::peek);
        ASSERT_TRUE(peeked.success());
        EXPECT_EQ(peeked.unwrap(), 1u);
        EXPECT_EQ(byte, 7);
    }
    uint8_t both[2] = {};
    // Both bytes are still there after two peeks.
    EXPECT_EQ(pair.server->recv(both, 2, tcp_socket::none).unwrap(), 2u);
    EXPECT_EQ(both[1], 8);
    // The close shows only once the buffered bytes are read. A peek that returns data therefore
    // does not prove that the peer is still connected.
    result<uint32_t> closed = pair.server->recv(&byte, 1, tcp_socket::peek);
    ASSERT_TRUE(closed.success());
    EXPECT_EQ(closed.unwrap(), 0u);
}

TEST(tcp_socket, send_to_a_reset_connection_fails_without_sigpipe) {
    // With the default action a SIGPIPE would end this test process.
    std::signal(SIGPIPE, SIG_DFL);
    connected_pair pair;
    // Linger with a time of 0 turns the close into a reset, the case in which a later send can
    // raise SIGPIPE.
    linger abort_on_close = {1, 0};
    ASSERT_EQ(setsockopt(pair.client.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
    pair.client.close();

    const uint8_t byte = 1;
    result<uint32_t> sent = pair.server->send(&byte, 1, tcp_socket::none);
    // Sends succeed until the reset arrives, so the loop retries for up to about a second.
    for (int i = 0; i < 1000 && sent.success(); ++i) {
        usleep(1000);
        sent = pair.server->send(&byte, 1, tcp_socket::none);
    }
    ASSERT_FALSE(sent.success());
    EXPECT_TRUE(sent.code() == EPIPE || sent.code() == ECONNRESET) << sent.code();
    // The first failure may report the reset and thereby clear it; from then on the broken
    // connection answers EPIPE.
    EXPECT_EQ(pair.server->send(&byte, 1, tcp_socket::none).code(), static_cast<uint32_t>(EPIPE));
}

// The list is empty even though the machine has a loopback interface, so callers must cope with no
// entries.
TEST(network_interfaces, list_is_empty) { EXPECT_TRUE(network_interfaces::interfaces().empty()); }

} // namespace
