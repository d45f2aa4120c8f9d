#include "loopback.hpp"
#include "tcp_output_channel.hpp"
#include "wire_documents.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

using namespace vantel;
using namespace vantel_test;

namespace {

TEST(tcp_output_channel, a_large_document_reaches_a_slow_reader_whole_and_in_order) {
    connected_pair pair;
    int small = 4096;
    ASSERT_EQ(setsockopt(pair.server->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    packet big = make_packet("/big", 5, false, 200000);
    std::vector<uint8_t> expected = bytes_of(big);
    ASSERT_GT(expected.size(), 200000u);

    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t chunk[2048];
        while (received.size() < expected.size()) {
            if (!wait_for(pair.client.fd(), POLLIN, 3000)) return;
            result<uint32_t> got = pair.client.recv(chunk, sizeof chunk, tcp_socket::none);
            if (!got || got.unwrap() == 0) return;
            received.insert(received.end(), chunk, chunk + got.unwrap());
            usleep(200); // slower than the writer, so its buffer fills again and again
        }
    });
    tcp_output_channel channel(pair.server.get());
    void_result written = channel.write(big);
    reader.join();
    EXPECT_TRUE(written) << written.message();
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(channel.is_available());
}

TEST(tcp_output_channel, writing_to_a_reset_connection_fails_with_code_0) {
    connected_pair pair;
    // Linger switched on with a time of 0 makes close() send a reset instead of an orderly end.
    linger abort_on_close = {1, 0};
    ASSERT_EQ(setsockopt(pair.client.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
    pair.client.close();
    tcp_output_channel channel(pair.server.get());
    packet p = make_packet("/gone", 1);
    void_result written = channel.write(p);
    // The reset may still be on its way, so early writes can succeed. The loop tries for about a
    // second.
    for (int i = 0; i < 1000 && written.success(); ++i) {
        usleep(1000);
        written = channel.write(p);
    }
    ASSERT_FALSE(written.success());
    // The error number is not passed on as the code; only its text tells which of the two errors
    // it was.
    EXPECT_EQ(written.code(), 0u);
    EXPECT_TRUE(written.message() == std::strerror(ECONNRESET) || written.message() == std::strerror(EPIPE))
        << written.message();
}

TEST(tcp_output_channel, closed_socket_and_unbuilt_packet_are_reported) {
    tcp_socket closed;
    tcp_output_channel on_closed(&closed);
    EXPECT_FALSE(on_closed.is_available());
    EXPECT_FALSE(tcp_output_channel(nullptr).is_available());
    EXPECT_FALSE(on_closed.write(make_packet("/x", 1)).success());

    connected_pair pair;
    tcp_output_channel channel(pair.server.get());
    packet unbuilt(topic("/x"), network_time{}, bson(), false);
    void_result written = channel.write(unbuilt);
    EXPECT_FALSE(written.success());
    EXPECT_EQ(written.message(), "Packet has no wire document");
}

} // namespace
