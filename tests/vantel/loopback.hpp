#pragma once
// Loopback fixtures for the transport tests: a listener on a port the system picks and
// connected socket pairs. Nothing here leaves 127.0.0.1.

#include "transport/tcp/tcp_socket.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <memory>

namespace vantel_test {

inline const char* const loopback_host = "127.0.0.1";

// Host byte order port of an open socket.
inline uint16_t local_port(const vantel::tcp_socket& socket) {
    vantel::option<uint16_t> port = socket.port();
    return port ? ntohs(port.get()) : 0;
}

// True when `fd` is ready for `events` (POLLIN, POLLOUT) within `timeout_ms`.
inline bool wait_for(int fd, short events, int timeout_ms) {
    pollfd watched = {fd, events, 0};
    return ::poll(&watched, 1, timeout_ms) > 0;
}

// An open, listening socket on 127.0.0.1 and a port chosen by the system.
struct loopback_listener {
    vantel::tcp_socket socket;

    loopback_listener() {
        EXPECT_TRUE(socket.open());
        EXPECT_TRUE(socket.bind({loopback_host, 0}));
        EXPECT_TRUE(socket.listen(10));
    }
    vantel::socket_address address() const { return {loopback_host, local_port(socket)}; }

    // Waits up to a second for a connection; null when none arrived.
    std::unique_ptr<vantel::stream_socket> accept_one() {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            vantel::result<vantel::stream_socket*> accepted = socket.accept();
            if (accepted) return std::unique_ptr<vantel::stream_socket>(accepted.unwrap());
            usleep(1000);
        }
        return nullptr;
    }
};

// Both ends of one loopback connection, each a non-blocking vantel socket.
struct connected_pair {
    loopback_listener listener;
    vantel::tcp_socket client;
    std::unique_ptr<vantel::stream_socket> server;

    connected_pair() {
        EXPECT_TRUE(client.open());
        EXPECT_TRUE(client.connect(listener.address()));
        server = listener.accept_one();
        EXPECT_NE(server, nullptr);
    }
};

} // namespace vantel_test
