/*
 * Drives the sending half of a connection over real loopback sockets. Documents the kernel does
 * not take at once stay queued in the channel, and the caller sends them on with flush() as the
 * socket becomes writable. Two of the tests shrink the kernel's buffers so that a few hundred
 * kilobytes leave something waiting; the others cover a reset connection, an absent or closed
 * socket and a packet with nothing to send.
 */
#include "loopback.hpp"
#include "transport/stream_output_channel.hpp"
#include "wire_documents.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace vantel;
using namespace vantel_test;

namespace {

TEST(stream_output_channel, documents_beyond_what_the_socket_takes_wait_and_reach_a_slow_reader_in_order) {
    connected_pair pair;
    int small = 4096;
    ASSERT_EQ(setsockopt(pair.server->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::vector<uint8_t> expected;
    std::vector<packet> sent;
    for (int32_t seq = 0; seq < 3; ++seq) {
        // A short document between two long ones: it would fit into a small gap in the send
        // buffer, but must still wait its turn, which the byte comparison at the end proves.
        sent.push_back(make_packet("/big", seq, false, seq == 1 ? 10 : 200000));
        expected = concat(expected, bytes_of(sent.back()));
    }

    std::vector<uint8_t> received;
    // The reader alone touches `received` until it is joined. It gives up after 3 s of silence, so
    // lost bytes show as a failed comparison and not as a hang.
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
    stream_output_channel channel(pair.server.get());
    const auto before = std::chrono::steady_clock::now();
    for (const packet& p : sent) ASSERT_TRUE(channel.write(p));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << "write() waited";
    EXPECT_GT(channel.waiting(), 0u);
    // time_point::max() stands for no deadline: the value is finite while documents wait and
    // returns to max() once the queue is empty.
    EXPECT_NE(channel.stall_deadline(), output_channel::clock::time_point::max());
    while (channel.waiting() > 0 && wait_for(pair.server->fd(), POLLOUT, 3000)) ASSERT_TRUE(channel.flush());
    // An empty queue only means that the kernel has taken the bytes; the reader may still be
    // collecting them, so the comparison has to wait for it.
    reader.join();
    EXPECT_EQ(channel.waiting(), 0u);
    EXPECT_EQ(channel.stall_deadline(), output_channel::clock::time_point::max());
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(channel.is_available());
}

TEST(stream_output_channel, the_stall_deadline_holds_while_the_peer_takes_nothing_and_abandon_closes) {
    connected_pair pair;
    int small = 4096;
    ASSERT_EQ(setsockopt(pair.server->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    // The client never reads here, so both kernel buffers fill up and 500000 bytes cannot fit into
    // them.
    ASSERT_EQ(setsockopt(pair.client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    stream_output_channel channel(pair.server.get());
    const auto before = output_channel::clock::now();
    ASSERT_TRUE(channel.write(make_packet("/flood", 1, false, 500000)));
    // The write set the deadline at some moment between `before` and now, so it must lie between
    // those two times plus the timeout.
    EXPECT_GE(channel.stall_deadline(), before + std::chrono::milliseconds(stream_output_channel::stall_timeout_ms));
    EXPECT_LE(channel.stall_deadline(),
              output_channel::clock::now() + std::chrono::milliseconds(stream_output_channel::stall_timeout_ms));
    // Loopback takes a little more while its buffers settle; progress moves the deadline.
    auto deadline = channel.stall_deadline();
    // Ends at the first flush that leaves the deadline alone, after at most 100 rounds of 5 ms.
    // Without this, a late acceptance by the kernel could move the deadline during the checks
    // below.
    for (int settle = 0; settle < 100; ++settle) {
        usleep(5000);
        ASSERT_TRUE(channel.flush());
        if (channel.stall_deadline() == deadline) break;
        deadline = channel.stall_deadline();
    }
    // Queueing more must not restart the clock, or a caller that keeps writing would never see a
    // stuck peer time out. The partly sent first document still counts, hence two waiting.
    ASSERT_TRUE(channel.write(make_packet("/flood", 2)));
    ASSERT_TRUE(channel.flush());
    EXPECT_EQ(channel.stall_deadline(), deadline) << "nothing was taken, so the clock runs on";
    EXPECT_EQ(channel.waiting(), 2u);

    channel.abandon();
    EXPECT_EQ(channel.waiting(), 0u);
    EXPECT_FALSE(channel.is_available());
    EXPECT_FALSE(pair.server->is_open());
}

TEST(stream_output_channel, writing_to_a_reset_connection_fails_with_code_0) {
    connected_pair pair;
    // Lingering switched on with zero seconds makes close() reset the connection instead of ending
    // it in order.
    linger abort_on_close = {1, 0};
    ASSERT_EQ(setsockopt(pair.client.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
    pair.client.close();
    stream_output_channel channel(pair.server.get());
    packet p = make_packet("/gone", 1);
    void_result written = channel.write(p);
    // The first writes may still succeed before the failure shows, so the test retries for up to
    // 1000 rounds of 1 ms.
    for (int i = 0; i < 1000 && written.success(); ++i) {
        usleep(1000);
        written = channel.write(p);
    }
    ASSERT_FALSE(written.success());
    EXPECT_EQ(written.code(), 0u);
    // Either error can follow a reset. It is told by the text alone, as the code stays 0.
    EXPECT_TRUE(written.message() == std::strerror(ECONNRESET) || written.message() == std::strerror(EPIPE))
        << written.message();
}

TEST(stream_output_channel, closed_socket_and_unbuilt_packet_are_reported) {
    tcp_socket closed;
    stream_output_channel on_closed(&closed);
    EXPECT_FALSE(on_closed.is_available());
    EXPECT_FALSE(stream_output_channel(nullptr).is_available());
    EXPECT_FALSE(on_closed.write(make_packet("/x", 1)).success());

    connected_pair pair;
    stream_output_channel channel(pair.server.get());
    // Built directly and not by make_packet, so it carries no wire bytes. It must be refused
    // before it is queued, which leaves waiting() at 0.
    packet unbuilt(topic("/x"), network_time{}, bson(), false);
    void_result written = channel.write(unbuilt);
    EXPECT_FALSE(written.success());
    EXPECT_EQ(written.message(), "Packet has no wire document");
    EXPECT_EQ(channel.waiting(), 0u);
}

} // namespace
