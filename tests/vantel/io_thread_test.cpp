#include "loopback.hpp"
#include "support/wait.hpp"
#include "transport/io_thread.hpp"
#include "transport/tcp/tcp_transport.hpp"
#include "wire_documents.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace vantel;
using namespace vantel_test;
using pellar_test::eventually;
using clock_type = std::chrono::steady_clock;

namespace {

// A real client transport whose output channel is withheld until the test opens the gate,
// so that several sends are sure to meet in one queue before a flush.
struct gated_transport : transport {
    tcp_transport inner;
    std::atomic<bool> gate_open{false};
    explicit gated_transport(const socket_address& address) : inner(address) {}
    void_result open() override { return inner.open(); }
    void_result close() override { return inner.close(); }
    option<input_channel*> input() const override { return inner.input(); }
    option<output_channel*> output() const override { return gate_open ? inner.output() : option<output_channel*>(); }
    void_result update() override { return inner.update(); }
    int poll_fd() const override { return inner.poll_fd(); }
};

// One I/O thread and a listener whose accepted ends play the remote nodes.
struct io_thread_links : ::testing::Test {
    explicit io_thread_links(io_thread::reader r = io_thread::reader::io_thread) : thread(r) {}
    loopback_listener listener;
    io_thread thread;
    std::vector<std::unique_ptr<transport>> transports;

    // Opens `t`, registers it and returns the test's end of its connection.
    std::unique_ptr<stream_socket> link(transport* t) {
        EXPECT_TRUE(t->open());
        EXPECT_TRUE(thread.add_socket(t));
        transports.emplace_back(t);
        return listener.accept_one();
    }
    void TearDown() override {
        for (auto& t : transports) (void)thread.remove_socket(t.get());
        thread.exit();
    }
};

// A real client transport whose output channel takes a while over each queued packet, so that
// a flush is long under way while the packets it took from the queue reach the channel.
struct slow_queue_transport : transport {
    struct slow_channel : output_channel {
        output_channel* inner = nullptr;
        std::atomic<uint32_t> handed{0}; // packets given to the channel, written or queued
        void_result write(const packet& p) override {
            ++handed;
            return inner->write(p);
        }
        void_result queue(const packet& p) override {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++handed;
            return inner->queue(p);
        }
        void_result flush() override { return inner->flush(); }
        uint32_t waiting() const override { return inner->waiting(); }
        clock::time_point stall_deadline() const override { return inner->stall_deadline(); }
        void abandon() override { inner->abandon(); }
        bool is_available() const override { return inner->is_available(); }
    };
    tcp_transport inner;
    mutable slow_channel channel;
    explicit slow_queue_transport(const socket_address& address) : inner(address) {}
    void_result open() override { return inner.open(); }
    void_result close() override { return inner.close(); }
    option<input_channel*> input() const override { return inner.input(); }
    option<output_channel*> output() const override {
        option<output_channel*> out = inner.output();
        if (!out) return out;
        channel.inner = out.get();
        return option<output_channel*>(&channel);
    }
    void_result update() override { return inner.update(); }
    int poll_fd() const override { return inner.poll_fd(); }
};

std::vector<int32_t> seqs(const std::vector<std::vector<uint8_t>>& documents) {
    std::vector<int32_t> out;
    for (const auto& d : documents) out.push_back(seq_of(packet_from(d)));
    return out;
}

TEST_F(io_thread_links, lookups_of_unregistered_transports_fail) {
    tcp_transport stranger(listener.address());
    void_result removed = thread.remove_socket(&stranger);
    EXPECT_EQ(removed.message(), "Socket not found");
    EXPECT_EQ(removed.code(), 0u);
    void_result sent = thread.send(&stranger, make_packet("/x", 1));
    EXPECT_EQ(sent.message(), "No such socket found");
    EXPECT_EQ(sent.code(), 0u);
    EXPECT_TRUE(thread.next(&stranger).empty);

    auto* t = new gated_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    ASSERT_TRUE(thread.send(t, make_packet("/x", 1)));
    void_result again = thread.add_socket(t);
    EXPECT_EQ(again.message(), "Socket already watched by thread");
    EXPECT_EQ(again.code(), 0u);
    EXPECT_EQ(thread.out_queue_count(), 1u) << "the first buffer stays";
}

TEST_F(io_thread_links, outgoing_droppable_packets_keep_the_newest_per_topic_in_place) {
    auto* t = new gated_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    ASSERT_TRUE(thread.send(t, make_packet("/state", 0, true)));
    ASSERT_TRUE(thread.send(t, make_packet("/state", 1, true)));
    ASSERT_TRUE(thread.send(t, make_packet("/state", 2, false))); // never dropped, never replaces
    ASSERT_TRUE(thread.send(t, make_packet("/state", 3, true)));
    ASSERT_TRUE(thread.send(t, make_packet("/other", 4, true)));
    EXPECT_EQ(thread.out_queue_count(), 3u);

    t->gate_open = true;
    EXPECT_EQ(seqs(receive_documents(*peer, 3)), (std::vector<int32_t>{3, 2, 4}));
    ASSERT_TRUE(eventually([&] { return thread.out_queue_count() == 0; }));
    // The flush forgot the topic: the next droppable packet on it goes out as well.
    ASSERT_TRUE(thread.send(t, make_packet("/state", 5, true)));
    EXPECT_EQ(seqs(receive_documents(*peer, 1)), (std::vector<int32_t>{5}));
}

TEST_F(io_thread_links, many_sends_to_a_slow_reader_arrive_whole_and_in_order) {
    auto* t = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    // Large documents fill the socket, so sends written at once and sends queued behind
    // them alternate.
    std::vector<int32_t> expected;
    for (int32_t seq = 0; seq < 60; ++seq) {
        ASSERT_TRUE(thread.send(t, make_packet("/bulk", seq, false, seq % 3 == 0 ? 200000 : 10)));
        expected.push_back(seq);
    }
    EXPECT_EQ(seqs(receive_documents(*peer, expected.size(), 5000)), expected);
    ASSERT_TRUE(eventually([&] { return thread.out_queue_count() == 0; }));
}

// A program waits for out_queue_count() to reach 0 before it exits: packets the I/O thread has
// taken from the queue and not yet handed to the channel still count.
TEST_F(io_thread_links, packets_on_their_way_from_the_queue_to_the_channel_count_as_queued) {
    auto* t = new slow_queue_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    constexpr uint32_t count = 200;
    // A burst: from its second packet on it waits in the queue for the I/O thread.
    for (uint32_t seq = 0; seq < count; ++seq)
        ASSERT_TRUE(thread.send(t, make_packet("/burst", static_cast<int32_t>(seq))));
    ASSERT_TRUE(eventually([&] { return thread.out_queue_count() == 0; }));
    EXPECT_EQ(t->channel.handed.load(), count) << "the queue looked empty while packets were still on their way";
    EXPECT_EQ(receive_documents(*peer, count).size(), count);
}

TEST_F(io_thread_links, incoming_droppable_packets_wait_one_per_topic_the_newest_and_order_is_kept) {
    auto* t = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    std::vector<uint8_t> burst;
    for (int32_t seq : {0, 1, 2}) burst = concat(burst, bytes_of(make_packet("/state", seq, true)));
    burst = concat(burst, bytes_of(make_packet("/state", 3, false)));
    send_all(*peer, burst);
    ASSERT_TRUE(eventually([&] { return thread.in_queue_count() == 2; }));
    usleep(30000);
    EXPECT_EQ(thread.in_queue_count(), 2u);

    EXPECT_EQ(seq_of(thread.next(t)), 2) << "the newest state waits in the oldest one's place";
    send_all(*peer, bytes_of(make_packet("/state", 4, true))); // its topic is free again
    ASSERT_TRUE(eventually([&] { return thread.in_queue_count() == 2; }));
    send_all(*peer, bytes_of(make_packet("/later", 5)));
    ASSERT_TRUE(eventually([&] { return thread.in_queue_count() == 3; }));
    EXPECT_EQ(seq_of(thread.next(t)), 3);
    EXPECT_EQ(seq_of(thread.next(t)), 4);
    EXPECT_EQ(seq_of(thread.next(t)), 5);
    EXPECT_TRUE(thread.next(t).empty);
}

TEST_F(io_thread_links, a_peer_faster_than_the_node_is_held_back_and_loses_nothing) {
    auto* t = new tcp_transport(listener.address());
    // Slow builds (sanitizers) read the flood slowly; the document bound is not under test.
    t->set_document_timeout(std::chrono::seconds(120));
    std::unique_ptr<stream_socket> peer = link(t);
    std::vector<uint8_t> flood;
    for (int32_t seq = 0; seq < 3000; ++seq) flood = concat(flood, bytes_of(make_packet("/flood", seq)));
    struct joined_thread : std::thread {
        using std::thread::thread;
        ~joined_thread() { join(); }
    } sender([&] { send_all(*peer, flood); });
    ASSERT_TRUE(eventually([&] { return thread.in_queue_count() == 2000; }));
    usleep(50000);
    EXPECT_EQ(thread.in_queue_count(), 2000u) << "read on although nobody takes the packets";
    std::vector<int32_t> taken;
    while (taken.size() < 3000) {
        packet p = thread.next(t);
        if (p.empty) {
            ASSERT_TRUE(eventually([&] { return thread.in_queue_count() > 0; })) << taken.size() << " taken";
            continue;
        }
        taken.push_back(seq_of(p));
    }
    for (int32_t seq = 0; seq < 3000; ++seq) ASSERT_EQ(taken[static_cast<size_t>(seq)], seq);
}

// A reader that has taken all it was given is slow, not stuck, however long ago its queue was
// last written: a packet over its bound holds the link it came from instead of closing the
// reader. The gate keeps the reader's queue unwritten past the 200 ms a stuck reader is given;
// the byte bound is the one passed, so the queue stays over half of it until the gate opens.
TEST_F(io_thread_links, a_reader_that_took_all_it_was_given_is_held_to_not_given_up) {
    thread.set_queue_limits(3000, 1000);
    auto* reader = new gated_transport(listener.address());
    std::unique_ptr<stream_socket> reader_end = link(reader);
    auto* source = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> source_end = link(source);
    const io_thread::link from = thread.link_of(source);
    usleep(250000);
    testing::internal::CaptureStderr();
    {
        const io_thread::routing_scope scope(from);
        // A source that adds only a little over the bound is not held; one that keeps adding is.
        for (int32_t seq = 0; seq < 8; ++seq) ASSERT_TRUE(thread.send(reader, make_packet("/cmd", seq, false, 1000)));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("fell behind"), std::string::npos);
    clock_type::time_point until;
    EXPECT_TRUE(io_thread::held(from, &until)) << "the source waits for the reader";
    reader->gate_open = true;
    EXPECT_EQ(seqs(receive_documents(*reader_end, 8)), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(eventually([&] { return !io_thread::held(from, &until); })) << "let go once the reader caught up";
}

TEST_F(io_thread_links, counts_sum_over_transports) {
    auto* first = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> first_peer = link(first);
    auto* second = new gated_transport(listener.address());
    std::unique_ptr<stream_socket> second_peer = link(second);
    send_all(*first_peer, concat(bytes_of(make_packet("/a", 1)), bytes_of(make_packet("/a", 2))));
    send_all(*second_peer, bytes_of(make_packet("/b", 3)));
    ASSERT_TRUE(eventually([&] { return thread.in_queue_count() == 3; }));
    ASSERT_TRUE(thread.send(second, make_packet("/c", 4)));
    ASSERT_TRUE(thread.send(second, make_packet("/c", 5)));
    EXPECT_EQ(thread.out_queue_count(), 2u);
    ASSERT_TRUE(thread.remove_socket(second));
    EXPECT_EQ(thread.out_queue_count(), 0u) << "removal discards what was queued";
    EXPECT_EQ(thread.in_queue_count(), 2u);
}

TEST_F(io_thread_links, a_transport_whose_peer_closed_stays_and_keeps_its_queues) {
    auto* t = new tcp_transport(listener.address());
    tcp_transport* client = t;
    std::unique_ptr<stream_socket> peer = link(t);
    send_all(*peer, bytes_of(make_packet("/last words", 9)));
    peer->close();
    ASSERT_TRUE(eventually([&] { return client->socket() == nullptr; }));
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(thread.send(t, make_packet("/x", 1)));
        usleep(15000); // more than one pass
        EXPECT_EQ(thread.out_queue_count(), n);
    }
    EXPECT_EQ(seq_of(thread.next(t)), 9);
}

TEST_F(io_thread_links, bad_input_on_one_connection_does_not_stop_the_others) {
    auto* bad = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> bad_peer = link(bad);
    auto* good = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> good_peer = link(good);

    // Framing intact, but the string inside claims more bytes than the document has.
    const std::vector<uint8_t> corrupt_document = {14, 0, 0, 0, 0x02, 'a', 0, 0x7f, 0, 0, 0, 'x', 0, 0};
    testing::internal::CaptureStderr();
    send_all(*bad_peer, {0, 0, 0, 0x40}); // declares 1 GiB
    send_all(*good_peer, concat(bytes_of(make_packet("/ok", 1)), corrupt_document));
    send_all(*good_peer, bytes_of(make_packet("/ok", 2)));
    ASSERT_TRUE(eventually([&] { return bad->socket() == nullptr && thread.in_queue_count() == 2; }));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Failed to read packet: Received document declares an impossible length of 1073741824"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Failed to read packet: Received document is not valid BSON"), std::string::npos) << errors;
    EXPECT_EQ(seq_of(thread.next(good)), 1);
    EXPECT_EQ(seq_of(thread.next(good)), 2);
}

TEST_F(io_thread_links, a_stalled_reader_is_given_up_alone_and_holds_up_nobody) {
    loopback_listener stalled_listener;
    int small = 4096;
    ASSERT_EQ(setsockopt(stalled_listener.socket.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    auto* stalled = new gated_transport(stalled_listener.address());
    ASSERT_TRUE(stalled->open());
    ASSERT_EQ(setsockopt(stalled->inner.socket()->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_TRUE(thread.add_socket(stalled));
    transports.emplace_back(stalled);
    std::unique_ptr<stream_socket> never_reads = stalled_listener.accept_one();
    auto* healthy = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> reader = link(healthy);

    testing::internal::CaptureStderr();
    stalled->gate_open = true;
    const auto start = clock_type::now();
    for (int32_t seq = 0; seq < 8; ++seq) ASSERT_TRUE(thread.send(stalled, make_packet("/flood", seq, false, 100000)));
    for (int32_t seq = 0; seq < 20; ++seq) {
        ASSERT_TRUE(thread.send(healthy, make_packet("/healthy", seq)));
        ASSERT_EQ(seqs(receive_documents(*reader, 1, 1000)), (std::vector<int32_t>{seq}));
    }
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - start).count(), 1.0)
        << "the healthy connection waited for the stalled one";
    EXPECT_GT(thread.out_queue_count(), 0u) << "the fixture did not stall the writer";

    ASSERT_TRUE(eventually([&] { return stalled->inner.socket() == nullptr; }));
    EXPECT_GT(std::chrono::duration<double>(clock_type::now() - start).count(), 1.5) << "given up before the bound";
    ASSERT_TRUE(thread.send(healthy, make_packet("/healthy", 99)));
    EXPECT_EQ(seqs(receive_documents(*reader, 1)), (std::vector<int32_t>{99}));
    // One line for the connection, not one per packet it could not take.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: Failed to write packet!\n");
}

// A reader that lets its queue reach the bounds (here 4 packets) loses the droppable
// packets waiting first; a packet that may not be dropped and finds no room then closes
// the connection, and nothing more is queued for it.
TEST_F(io_thread_links, a_queue_at_its_bounds_drops_droppable_packets_first_then_the_connection) {
    thread.set_queue_limits(1 << 20, 4);
    auto* t = new gated_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    ASSERT_TRUE(thread.send(t, make_packet("/cmd", 0, false)));
    ASSERT_TRUE(thread.send(t, make_packet("/state", 1, true)));
    ASSERT_TRUE(thread.send(t, make_packet("/cmd", 2, false)));
    ASSERT_TRUE(thread.send(t, make_packet("/pose", 3, true)));
    ASSERT_TRUE(thread.send(t, make_packet("/cmd", 4, false))); // full: both droppable ones go
    EXPECT_EQ(thread.out_queue_count(), 3u);
    ASSERT_TRUE(thread.send(t, make_packet("/cmd", 5, false)));
    ASSERT_TRUE(thread.send(t, make_packet("/state", 6, true))); // full of undroppable ones: dropped
    EXPECT_EQ(thread.out_queue_count(), 4u);
    ASSERT_TRUE(eventually([&] { return t->inner.socket() != nullptr && t->inner.socket()->is_open(); }));

    testing::internal::CaptureStderr();
    ASSERT_TRUE(thread.send(t, make_packet("/cmd", 7, false))) << "a full queue is no failure of the sender";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fell behind by more than 4 packets"), std::string::npos);
    EXPECT_EQ(thread.out_queue_count(), 0u);
    t->gate_open = true;
    ASSERT_TRUE(eventually([&] { return t->inner.socket() == nullptr; })) << "the connection was kept";
    EXPECT_TRUE(receive_documents(*peer, 1, 200).empty()) << "what was queued went out after all";
}

// The byte bound alone also counts: two 100 KB documents do not fit in 150 KB.
TEST_F(io_thread_links, the_byte_bound_counts_the_documents_waiting) {
    thread.set_queue_limits(150000, 1000);
    auto* t = new gated_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    ASSERT_TRUE(thread.send(t, make_packet("/big", 0, true, 100000)));
    ASSERT_TRUE(thread.send(t, make_packet("/small", 1, false)));
    ASSERT_TRUE(thread.send(t, make_packet("/big2", 2, false, 100000))); // the droppable one makes room
    EXPECT_EQ(thread.out_queue_count(), 2u);
    t->gate_open = true;
    EXPECT_EQ(seqs(receive_documents(*peer, 2)), (std::vector<int32_t>{1, 2}));
}

// A document longer than the byte bound waits alone; a second one behind it does not fit.
TEST_F(io_thread_links, a_document_longer_than_the_byte_bound_still_goes_out_alone) {
    thread.set_queue_limits(150000, 1000);
    auto* t = new gated_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    ASSERT_TRUE(thread.send(t, make_packet("/huge", 0, false, 400000)));
    EXPECT_EQ(thread.out_queue_count(), 1u);
    ASSERT_TRUE(thread.send(t, make_packet("/late", 1, true)));
    EXPECT_EQ(thread.out_queue_count(), 1u) << "a droppable one behind it is dropped";
    t->gate_open = true;
    EXPECT_EQ(seqs(receive_documents(*peer, 1)), (std::vector<int32_t>{0}));
}

TEST(io_thread, an_idle_thread_makes_no_passes_and_exit_stops_it_at_once) {
    io_thread thread;
    usleep(50000);
    EXPECT_EQ(thread.sleep_time(), 10000) << "an idle thread made a pass";
    auto asked = clock_type::now();
    thread.exit();
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - asked).count(), 0.5);
}

TEST_F(io_thread_links, passes_with_traffic_move_the_interval_by_the_rule) {
    auto* t = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    for (int32_t seq = 0; seq < 20; ++seq) send_all(*peer, bytes_of(make_packet("/tick", seq)));
    ASSERT_TRUE(eventually([&] { return thread.in_queue_count() == 20; }));
    // Each pass takes 10 % off and adds at least 100 us: from 10000 the interval can only
    // fall, and never below 1000. The pass that queued the last packet sets it at its end.
    EXPECT_TRUE(eventually([&] { return thread.sleep_time() < 10000; })) << thread.sleep_time();
    EXPECT_GE(thread.sleep_time(), 1000);
}

} // namespace

// The same, with the application reading the connections itself, as a node does.
struct application_reads : io_thread_links {
    application_reads() : io_thread_links(io_thread::reader::application) {}

    // Everything take() gives while the connection may be read, waiting for more up to `n`.
    std::vector<int32_t> take_up_to(transport* t, size_t n) {
        std::vector<int32_t> taken;
        const io_thread::link l = thread.link_of(t);
        (void)eventually([&] {
            bool may_read = true;
            for (packet p = thread.take(l, &may_read); !p.empty; p = thread.take(l, &may_read))
                taken.push_back(seq_of(p));
            return taken.size() >= n;
        });
        return taken;
    }
};

TEST_F(application_reads, take_reads_in_order_and_a_read_that_sees_the_close_closes_the_transport) {
    auto* t = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    send_all(*peer, concat(bytes_of(make_packet("/a", 1)), bytes_of(make_packet("/a", 2))));
    send_all(*peer, bytes_of(make_packet("/a", 3)));
    EXPECT_EQ(take_up_to(t, 3), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(thread.in_queue_count(), 0u) << "nothing was read into the queue";

    bool may_read = true;
    EXPECT_TRUE(thread.take(thread.link_of(t), &may_read).empty);
    EXPECT_FALSE(may_read) << "an emptied socket is not read again until it shows readable";

    peer->close();
    const io_thread::link l = thread.link_of(t);
    ASSERT_TRUE(eventually([&] {
        bool again = true;
        (void)thread.take(l, &again);
        return io_thread::watch_fd(l) < 0;
    }));
}

// What need not go at once (node information) is left to the I/O thread; what is sent at once
// after it still goes out behind it.
TEST_F(application_reads, sends_left_to_the_io_thread_keep_their_place_among_those_written_at_once) {
    auto* t = new tcp_transport(listener.address());
    std::unique_ptr<stream_socket> peer = link(t);
    const io_thread::link l = thread.link_of(t);
    std::vector<int32_t> expected;
    for (int32_t seq = 0; seq < 40; ++seq) {
        ASSERT_TRUE(thread.send(l, make_packet("/mixed", seq), seq % 3 != 0));
        expected.push_back(seq);
        if (seq % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100)); // past a burst
    }
    EXPECT_EQ(seqs(receive_documents(*peer, expected.size(), 5000)), expected);
    ASSERT_TRUE(eventually([&] { return thread.out_queue_count() == 0; }));
}

// The I/O thread sleeps without a bound while nothing is queued; a document the application
// began to read must still be given up by its deadline.
TEST_F(application_reads, a_document_left_half_sent_is_given_up_by_its_deadline) {
    auto* t = new tcp_transport(listener.address());
    t->set_document_timeout(std::chrono::milliseconds(200));
    std::unique_ptr<stream_socket> peer = link(t);
    const std::vector<uint8_t> whole = bytes_of(make_packet("/half", 1));
    testing::internal::CaptureStderr();
    send_all(*peer, std::vector<uint8_t>(whole.begin(), whole.begin() + 10));
    ASSERT_TRUE(wait_for(t->poll_fd(), POLLIN, 2000));
    const io_thread::link l = thread.link_of(t);
    bool may_read = true;
    EXPECT_TRUE(thread.take(l, &may_read).empty) << "half a document";
    EXPECT_FALSE(may_read);
    // The I/O thread gives the connection's descriptor up after it has said why.
    ASSERT_TRUE(eventually([&] { return io_thread::watch_fd(l) < 0; })) << "the half document kept the connection";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No whole document within 200 ms"), std::string::npos);
}
