#include "loopback.hpp"
#include "transport/document_buffers.hpp"
#include "transport/stream_input_channel.hpp"
#include "wire_documents.hpp"

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace vantel;
using namespace vantel_test;

namespace {

// The server end of a loopback pair read through a channel; the test writes raw bytes
// on the client end.
struct stream_input_channel_framing : ::testing::Test {
    connected_pair pair;
    stream_input_channel channel{pair.server.get()};

    void deliver(const std::vector<uint8_t>& bytes) {
        send_all(pair.client, bytes);
        ASSERT_TRUE(wait_for(pair.server->fd(), POLLIN, 2000));
    }

    // Reads one document while a thread writes it.
    result<packet> read_while_sent(const std::vector<uint8_t>& doc) {
        std::thread writer([&] { send_all(pair.client, doc); });
        result<packet> read = channel.read();
        for (int i = 0; !read && read.code() == 11 && i < 20000; ++i) {
            (void)wait_for(pair.server->fd(), POLLIN, 100);
            read = channel.read();
        }
        writer.join();
        return read;
    }
};

const uint8_t* wire_of(const result<packet>& read) { return bson_get_data(read.unwrap().wire_document.raw()); }

TEST_F(stream_input_channel_framing, two_documents_in_one_segment_are_read_one_per_call) {
    deliver(concat(bytes_of(make_packet("/a", 1)), bytes_of(make_packet("/b", 2))));
    result<packet> first = channel.read();
    ASSERT_TRUE(first) << first.message();
    EXPECT_EQ(first.unwrap().topic.name, "/a");
    EXPECT_EQ(seq_of(first.unwrap()), 1);
    uint8_t byte;
    ASSERT_EQ(pair.server->recv(&byte, 1, tcp_socket::peek).code(), 11u) << "both arrived in one receive";
    result<packet> second = channel.read();
    ASSERT_TRUE(second) << second.message();
    EXPECT_EQ(second.unwrap().topic.name, "/b");
    EXPECT_EQ(channel.read().code(), 11u);
}

TEST_F(stream_input_channel_framing, a_document_split_over_three_segments_arrives_with_the_last) {
    std::vector<uint8_t> doc = bytes_of(make_packet("/split", 7, false, 300));
    const size_t cuts[] = {3, 150, doc.size()}; // the first part is shorter than the length field
    size_t from = 0;
    for (size_t cut : cuts) {
        EXPECT_EQ(channel.read().code(), 11u) << "nothing complete before " << cut;
        deliver(std::vector<uint8_t>(doc.begin() + from, doc.begin() + cut));
        from = cut;
    }
    result<packet> whole = channel.read();
    ASSERT_TRUE(whole) << whole.message();
    EXPECT_EQ(seq_of(whole.unwrap()), 7);
    EXPECT_EQ(bytes_of(whole.unwrap()), doc);
}

// The longest document a bus peer sends: a 16 MiB payload with its routing fields. It is
// read whole, and its payload is a view of the received bytes, not a copy of them.
TEST_F(stream_input_channel_framing, a_sixteen_mebibyte_payload_is_read_whole_into_one_copy) {
    const std::vector<uint8_t> doc = bytes_of(make_packet("/big", 3, false, 16 * 1024 * 1024));
    ASSERT_GT(doc.size(), 16u * 1024 * 1024);
    result<packet> read = read_while_sent(doc);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(bytes_of(read.unwrap()), doc);
    const uint8_t* payload = bson_get_data(read.unwrap().msg.raw());
    EXPECT_GT(payload, wire_of(read));
    EXPECT_LT(payload, wire_of(read) + doc.size());
    EXPECT_EQ(channel.read().code(), 11u);
}

// A gateway holds one channel per client, most of them quiet: the receive buffer starts small,
// grows for a burst and goes back once the socket is read empty.
TEST_F(stream_input_channel_framing, the_receive_buffer_grows_for_a_burst_and_shrinks_back) {
    const auto read_one = [&](int32_t seq) {
        result<packet> read = channel.read();
        for (int i = 0; !read && read.code() == 11 && i < 200; ++i) {
            (void)wait_for(pair.server->fd(), POLLIN, 100);
            read = channel.read();
        }
        ASSERT_TRUE(read) << read.message();
        EXPECT_EQ(seq_of(read.unwrap()), seq);
    };
    deliver(bytes_of(make_packet("/quiet", 0)));
    read_one(0);
    EXPECT_EQ(channel.buffer_capacity(), 0u) << "read empty";

    const int burst = 400;
    std::vector<uint8_t> bytes;
    for (int32_t k = 1; k <= burst; ++k) bytes = concat(bytes, bytes_of(make_packet("/burst", k, false, 1000)));
    std::thread writer([&] { send_all(pair.client, bytes); });
    size_t largest = 0;
    for (int32_t k = 1; k <= burst; ++k) {
        read_one(k);
        largest = std::max(largest, channel.buffer_capacity());
    }
    writer.join();
    EXPECT_GT(largest, 4096u) << "a burst is received in larger pieces";

    EXPECT_EQ(channel.read().code(), 11u);
    for (int32_t k = 1; k <= 5; ++k) {
        deliver(bytes_of(make_packet("/quiet", k)));
        read_one(k);
    }
    EXPECT_EQ(channel.buffer_capacity(), 0u) << "quiet again";
}

// Empties the process's keep of long-document buffers (every kept one is 64 KiB to 16 MiB).
void empty_the_keep() {
    for (size_t length = 64 * 1024; length <= 16 * 1024 * 1024; length *= 2) {
        for (auto b = document_buffers::ref().take(length); b.bytes != nullptr;
             b = document_buffers::ref().take(length))
            std::free(b.bytes);
    }
}

// A long document is received into a kept buffer, which goes back to the keep once the last
// packet of the document is gone, and not before.
TEST_F(stream_input_channel_framing, a_long_document_takes_a_kept_buffer_and_gives_it_back) {
    empty_the_keep();
    const std::vector<uint8_t> doc = bytes_of(make_packet("/long", 1, false, 1024 * 1024));
    const document_buffers::buffer kept{static_cast<uint8_t*>(std::malloc(doc.size())), doc.size()};
    document_buffers::ref().give_back(kept);
    {
        result<packet> read = read_while_sent(doc);
        ASSERT_TRUE(read) << read.message();
        EXPECT_EQ(bytes_of(read.unwrap()), doc);
        EXPECT_EQ(wire_of(read), kept.bytes);
        EXPECT_EQ(document_buffers::ref().take(doc.size()).bytes, nullptr) << "held by the packet";
    }
    const document_buffers::buffer back = document_buffers::ref().take(doc.size());
    EXPECT_EQ(back.bytes, kept.bytes);
    EXPECT_EQ(back.capacity, doc.size());
    std::free(back.bytes);
}

TEST_F(stream_input_channel_framing, the_empty_document_is_refused_alone_and_the_next_one_reads) {
    deliver(concat({5, 0, 0, 0, 0}, bytes_of(make_packet("/next", 4))));
    result<packet> read = channel.read();
    EXPECT_EQ(read.message(), "Received document has no routing fields");
    result<packet> next = channel.read();
    ASSERT_TRUE(next) << next.message();
    EXPECT_EQ(next.unwrap().topic.name, "/next");
}

TEST_F(stream_input_channel_framing, an_orderly_close_reads_as_nothing_yet) {
    pair.client.close();
    usleep(20000);
    result<packet> read = channel.read();
    EXPECT_EQ(read.message(), "Ran out of time");
    EXPECT_EQ(read.code(), 11u);
    EXPECT_TRUE(channel.is_available()) << "noticing the close is the transport's job";
}

// Streams that cannot be cut into documents any more: the channel gives up the connection.
struct unreadable_case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
};

std::vector<uint8_t> huge_declaration() {
    const uint32_t length = stream_input_channel::max_document_length + 1;
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    bytes.resize(70000, 0xAB); // more than one receive behind it
    return bytes;
}

TEST(stream_input_channel_errors, unreadable_streams_close_the_connection_and_others_still_deliver) {
    const unreadable_case cases[] = {
        {"length below 5", {4, 0, 0, 0, 0, 0, 0, 0}, "impossible length of 4"},
        {"negative length", {0xFF, 0xFF, 0xFF, 0xFF, 0}, "impossible length of 4294967295"},
        {"length above the maximum", huge_declaration(),
         "impossible length of " + std::to_string(stream_input_channel::max_document_length + 1)},
        {"no terminating zero", {5, 0, 0, 0, 1}, "do not form a BSON document"},
    };
    loopback_listener listener;
    for (const unreadable_case& c : cases) {
        SCOPED_TRACE(c.name);
        tcp_socket bad_client;
        ASSERT_TRUE(bad_client.open());
        ASSERT_TRUE(bad_client.connect(listener.address()));
        std::unique_ptr<stream_socket> bad_server = listener.accept_one();
        ASSERT_NE(bad_server, nullptr);
        stream_input_channel bad(bad_server.get());
        send_all(bad_client, c.bytes);
        ASSERT_TRUE(wait_for(bad_server->fd(), POLLIN, 2000));

        result<packet> read = bad.read();
        EXPECT_FALSE(read.success());
        EXPECT_EQ(read.code(), 0u);
        EXPECT_NE(read.message().find(c.reason), std::string::npos) << read.message();
        EXPECT_FALSE(bad.is_available());
        EXPECT_FALSE(bad_server->is_open());
        EXPECT_EQ(bad.read().code(), static_cast<uint32_t>(EBADF)) << "nothing is read after giving up";

        tcp_socket good_client;
        ASSERT_TRUE(good_client.open());
        ASSERT_TRUE(good_client.connect(listener.address()));
        std::unique_ptr<stream_socket> good_server = listener.accept_one();
        ASSERT_NE(good_server, nullptr);
        stream_input_channel good(good_server.get());
        send_all(good_client, bytes_of(make_packet("/good", 1)));
        ASSERT_TRUE(wait_for(good_server->fd(), POLLIN, 2000));
        EXPECT_EQ(good.read().unwrap().topic.name, "/good");
    }
}

void append_stamp(bson_t* meta) {
    bson_t stamp;
    BSON_APPEND_DOCUMENT_BEGIN(meta, "stamp", &stamp);
    BSON_APPEND_INT32(&stamp, "seconds", 1);
    BSON_APPEND_INT32(&stamp, "microseconds", 2);
    bson_append_document_end(meta, &stamp);
}

void append_path(bson_t* meta, bool string_child) {
    bson_t path;
    BSON_APPEND_ARRAY_BEGIN(meta, "path", &path);
    if (string_child) {
        BSON_APPEND_UTF8(&path, "0", "seven");
    } else {
        BSON_APPEND_INT32(&path, "0", 7);
    }
    bson_append_array_end(meta, &path);
}

// A wire document whose "meta" is complete but for the change `spoil` names.
std::vector<uint8_t> wire_with_meta(const std::string& spoil) {
    bson_t* doc = bson_new();
    bson_t meta;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "meta", &meta);
    BSON_APPEND_UTF8(&meta, "topic", "/bad");
    append_stamp(&meta);
    BSON_APPEND_INT32(&meta, "origin_id", 1);
    if (spoil == "id double") {
        BSON_APPEND_DOUBLE(&meta, "id", 2.0);
    } else {
        BSON_APPEND_INT32(&meta, "id", 2);
    }
    append_path(&meta, spoil == "path string");
    if (spoil != "no droppable") BSON_APPEND_BOOL(&meta, "droppable", false);
    bson_append_document_end(doc, &meta);
    BSON_APPEND_UNDEFINED(doc, "msg");
    std::vector<uint8_t> bytes(bson_get_data(doc), bson_get_data(doc) + doc->len);
    bson_destroy(doc);
    return bytes;
}

// Framing intact, but a string inside claims more bytes than the document has.
std::vector<uint8_t> corrupt_inside() { return {14, 0, 0, 0, 0x02, 'a', 0, 0x7f, 0, 0, 0, 'x', 0, 0}; }

TEST_F(stream_input_channel_framing, a_document_that_fails_binding_is_dropped_and_the_next_one_reads) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {wire_with_meta("no droppable"), "required key droppable not found in bson document"},
        {wire_with_meta("id double"), "key id has the wrong type"},
        {wire_with_meta("path string"), "key path child has the wrong type"},
        {corrupt_inside(), "Received document is not valid BSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Both in one segment: the good document is already buffered behind the bad one.
        deliver(concat(c.bytes, bytes_of(make_packet("/next", 3))));
        result<packet> bad = channel.read();
        EXPECT_FALSE(bad.success());
        EXPECT_EQ(bad.message(), c.message);
        EXPECT_EQ(bad.code(), 0u);
        result<packet> next = channel.read();
        ASSERT_TRUE(next) << next.message();
        EXPECT_EQ(next.unwrap().topic.name, "/next");
        EXPECT_EQ(channel.read().code(), 11u);
        EXPECT_TRUE(channel.is_available());
    }
}

// {"": {"": ...}} nested `levels` deep below the outer document, as raw bytes.
std::vector<uint8_t> nested(size_t levels) {
    std::vector<uint8_t> bytes;
    for (size_t level = 0; level <= levels; ++level) {
        const uint32_t length = static_cast<uint32_t>(5 + 7 * (levels - level));
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
        if (level < levels) bytes.insert(bytes.end(), {0x03, 0x00});
    }
    bytes.insert(bytes.end(), levels + 1, 0x00);
    return bytes;
}

// libbson validates recursively; fifteen thousand levels would overflow the reading
// thread's stack. The document is dropped alone and the stream goes on.
TEST_F(stream_input_channel_framing, a_document_nested_too_deep_is_dropped_and_the_next_one_reads) {
    // Written while the channel reads, since it is larger than the loopback buffers may hold.
    std::thread writer([&] { send_all(pair.client, concat(nested(15000), bytes_of(make_packet("/next", 4)))); });
    result<packet> bad = channel.read();
    for (int i = 0; i < 200 && bad.code() == 11u; ++i) {
        wait_for(pair.server->fd(), POLLIN, 100);
        bad = channel.read();
    }
    EXPECT_FALSE(bad.success());
    EXPECT_EQ(bad.message(), "Received document nests deeper than 100 levels");
    result<packet> next = channel.read();
    for (int i = 0; i < 200 && next.code() == 11u; ++i) {
        wait_for(pair.server->fd(), POLLIN, 100);
        next = channel.read();
    }
    writer.join();
    ASSERT_TRUE(next) << next.message();
    EXPECT_EQ(next.unwrap().topic.name, "/next");

    // 100 levels below, the shortest document that can break the bound, are dropped; 99 still
    // pass it (and then lack "meta").
    deliver(nested(100));
    result<packet> shortest = channel.read();
    EXPECT_EQ(shortest.message(), "Received document nests deeper than 100 levels");
    deliver(nested(99));
    result<packet> deep = channel.read();
    EXPECT_EQ(deep.message(), "Received document has no routing fields");
}

// A peer must complete each document soon after its first byte, and its first one soon after
// connecting: one that trickles or sends nothing loses its connection at the deadline.
struct document_deadline : ::testing::Test {
    static constexpr std::chrono::milliseconds Timeout{300};
    connected_pair pair;
    stream_input_channel channel{pair.server.get(), Timeout};

    // Reads until the channel gives up the connection; how long that took.
    std::chrono::steady_clock::duration until_closed(result<packet>& last) {
        const auto from = std::chrono::steady_clock::now();
        while (pair.server->is_open() && std::chrono::steady_clock::now() - from < 10 * Timeout) {
            last = channel.read();
            usleep(10000);
        }
        return std::chrono::steady_clock::now() - from;
    }
};

TEST_F(document_deadline, a_connection_that_sends_nothing_is_closed) {
    result<packet> last = channel.read();
    EXPECT_EQ(last.code(), 11u);
    until_closed(last);
    EXPECT_FALSE(pair.server->is_open());
    EXPECT_NE(last.message().find("No whole document within 300 ms"), std::string::npos) << last.message();
}

TEST_F(document_deadline, a_document_trickled_byte_by_byte_is_given_up_at_its_deadline) {
    const std::vector<uint8_t> doc = bytes_of(make_packet("/slow", 1, false, 200));
    const auto from = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (pair.server->is_open() && sent + 1 < doc.size()) {
        send_all(pair.client, {doc[sent++]});
        EXPECT_FALSE(channel.read()) << "incomplete";
        usleep(20000);
    }
    EXPECT_FALSE(pair.server->is_open());
    EXPECT_GE(std::chrono::steady_clock::now() - from, Timeout);
    EXPECT_LT(sent, doc.size() - 1) << "the trickle outlived its deadline";
}

TEST_F(document_deadline, a_quiet_connection_between_documents_is_kept) {
    send_all(pair.client, bytes_of(make_packet("/a", 1)));
    ASSERT_TRUE(wait_for(pair.server->fd(), POLLIN, 2000));
    ASSERT_TRUE(channel.read());
    usleep(2 * Timeout.count() * 1000);
    EXPECT_EQ(channel.read().code(), 11u);
    EXPECT_TRUE(pair.server->is_open()) << "idle after a whole document is allowed";
    // Each document has its own deadline, counted from its first byte.
    const std::vector<uint8_t> doc = bytes_of(make_packet("/b", 2));
    send_all(pair.client, std::vector<uint8_t>(doc.begin(), doc.begin() + 10));
    usleep(Timeout.count() * 1000 / 2);
    EXPECT_EQ(channel.read().code(), 11u);
    send_all(pair.client, std::vector<uint8_t>(doc.begin() + 10, doc.end()));
    ASSERT_TRUE(wait_for(pair.server->fd(), POLLIN, 2000));
    result<packet> second = channel.read();
    ASSERT_TRUE(second) << second.message();
    EXPECT_EQ(seq_of(second.unwrap()), 2);
}

} // namespace
