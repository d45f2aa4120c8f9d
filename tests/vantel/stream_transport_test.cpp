#include "loopback.hpp"
#include "transport/stream_transport.hpp"
#include "transport/tcp/tcp_transport.hpp"
#include "wire_documents.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace vantel;
using namespace vantel_test;

namespace {

bool has_channels(const transport& t) { return t.input().has_value() && t.output().has_value(); }
bool has_no_channels(const transport& t) { return !t.input().has_value() && !t.output().has_value(); }

// A client transport joined to a listener, and the test's own accepted end of it.
struct tcp_transport_client : ::testing::Test {
    loopback_listener listener;
    tcp_transport client{listener.address()};
    std::unique_ptr<stream_socket> peer;

    void SetUp() override {
        ASSERT_TRUE(client.open());
        peer = listener.accept_one();
        ASSERT_NE(peer, nullptr);
    }
};

TEST(tcp_transport, connecting_where_nobody_listens_fails_and_leaves_it_new) {
    uint16_t port;
    {
        loopback_listener gone;
        port = local_port(gone.socket);
    }
    tcp_transport client({loopback_host, port});
    void_result opened = client.open();
    EXPECT_FALSE(opened.success());
    EXPECT_EQ(opened.code(), static_cast<uint32_t>(ECONNREFUSED));
    EXPECT_EQ(opened.message(), std::strerror(ECONNREFUSED));
    ASSERT_NE(client.socket(), nullptr);
    EXPECT_FALSE(client.socket()->is_open());
    EXPECT_TRUE(has_no_channels(client));
}

TEST_F(tcp_transport_client, open_connects_and_offers_both_channels_on_a_non_blocking_socket) {
    EXPECT_TRUE(has_channels(client));
    EXPECT_FALSE(client.socket()->blocking().unwrap());
    send_all(*peer, bytes_of(make_packet("/in", 4)));
    ASSERT_TRUE(wait_for(client.socket()->fd(), POLLIN, 2000));
    EXPECT_EQ(seq_of(client.input().get()->read().unwrap()), 4);
    EXPECT_TRUE(client.output().get()->write(make_packet("/out", 5)));
    std::vector<std::vector<uint8_t>> out = receive_documents(*peer, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(seq_of(packet_from(out[0])), 5);
}

TEST_F(tcp_transport_client, update_closes_only_once_a_read_has_taken_every_document_and_the_peer_close) {
    std::vector<uint8_t> docs = bytes_of(make_packet("/kept", 1));
    const std::vector<uint8_t> second = bytes_of(make_packet("/kept", 2));
    docs.insert(docs.end(), second.begin(), second.end());
    send_all(*peer, docs);
    peer->close();
    ASSERT_TRUE(wait_for(client.socket()->fd(), POLLIN, 2000));
    EXPECT_TRUE(client.update());
    ASSERT_TRUE(has_channels(client)) << "no read has seen the close yet";
    EXPECT_EQ(seq_of(client.input().get()->read().unwrap()), 1);
    EXPECT_EQ(seq_of(client.input().get()->read().unwrap()), 2);
    EXPECT_TRUE(client.update());
    ASSERT_TRUE(has_channels(client)) << "the close comes after the documents";
    EXPECT_FALSE(client.input().get()->read().success());
    EXPECT_TRUE(client.input().get()->ended());
    EXPECT_TRUE(client.update());
    EXPECT_TRUE(has_no_channels(client));
    EXPECT_EQ(client.socket(), nullptr) << "an owning transport gives its socket up";
    EXPECT_TRUE(client.update());
    EXPECT_TRUE(client.close());
}

TEST_F(tcp_transport_client, a_channel_giving_up_the_stream_closes_the_transport_on_update) {
    send_all(*peer, {0xFF, 0xFF, 0xFF, 0x7F});
    ASSERT_TRUE(wait_for(client.socket()->fd(), POLLIN, 2000));
    EXPECT_FALSE(client.input().get()->read().success());
    EXPECT_TRUE(has_no_channels(client));
    EXPECT_TRUE(client.update());
    EXPECT_EQ(client.socket(), nullptr) << "the node must see the link as dead";
    uint8_t byte;
    ASSERT_TRUE(wait_for(peer->fd(), POLLIN, 2000));
    EXPECT_EQ(peer->recv(&byte, 1, tcp_socket::none).unwrap(), 0u) << "the peer sees the close";
}

TEST(stream_transport, a_wrapped_socket_is_made_non_blocking_and_never_deleted) {
    connected_pair pair;
    ASSERT_TRUE(pair.server->set_blocking(true));
    {
        stream_transport wrapped(pair.server.get(), false);
        EXPECT_EQ(wrapped.address().address, loopback_host);
        EXPECT_EQ(wrapped.address().port, pair.client.port().get());
        ASSERT_TRUE(wrapped.open());
        EXPECT_FALSE(pair.server->blocking().unwrap());
        EXPECT_TRUE(has_channels(wrapped));

        pair.client.close();
        ASSERT_TRUE(wait_for(pair.server->fd(), POLLIN, 2000));
        EXPECT_FALSE(wrapped.input().get()->read().success());
        EXPECT_TRUE(wrapped.update());
        EXPECT_TRUE(has_no_channels(wrapped));
        EXPECT_EQ(wrapped.socket(), pair.server.get()) << "a wrapped socket stays, closed";
        EXPECT_FALSE(pair.server->is_open());
    }
    // The transport is gone; the socket still belongs to its owner (deleted by unique_ptr).
    EXPECT_FALSE(pair.server->is_open());
}

TEST(stream_transport, an_owning_wrapper_deletes_its_socket_once) {
    connected_pair pair;
    stream_transport owner(pair.server.release(), true);
    ASSERT_TRUE(owner.open());
    EXPECT_TRUE(owner.close());
    EXPECT_EQ(owner.socket(), nullptr);
    EXPECT_TRUE(owner.close());
}

} // namespace
