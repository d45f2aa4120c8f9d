#include "bus_fixtures.hpp"

#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vantel_test::impl;
using vantel_test::info_packet;
using vantel_test::make_gateway;
using vantel_test::peer_info;
using vantel_test::port_of;
using vantel_test::raw_peer;
using vantel_test::spin_until;

// A gateway with one bare peer connected to it and already linked.
struct gateway_with_peer : ::testing::Test {
    std::shared_ptr<vantel::node> gateway = make_gateway();
    raw_peer peer{port_of(gateway)};

    void SetUp() override {
        ASSERT_TRUE(spin_until([&] { return impl(gateway).links().size() == 1; }));
    }

    bool known(uint32_t id) const { return impl(gateway).known_nodes().count(id) != 0; }
    uint32_t tally(const std::string& t) const { return impl(gateway).remote_subscriber_count(t); }
};

TEST_F(gateway_with_peer, a_record_is_stored_and_tallied_and_a_later_one_replaces_it) {
    auto pub = gateway->advertise("/a");
    peer.send(info_packet(peer_info(77, {"/a", "/a", "/b"})));
    ASSERT_TRUE(spin_until([&] { return known(77); }));
    EXPECT_EQ(tally("/a"), 2u);
    EXPECT_EQ(pub->subscriber_count(), 2u);
    EXPECT_EQ(tally("/b"), 1u);

    // Fewer subscriptions lower the counts; the entries stay, down to 0.
    peer.send(info_packet(peer_info(77, {"/a"})));
    ASSERT_TRUE(spin_until([&] { return tally("/a") == 1; }));
    EXPECT_EQ(tally("/b"), 0u);
    EXPECT_TRUE(impl(gateway).has_remote_subscription("/b"));
    EXPECT_FALSE(impl(gateway).has_remote_subscription("/never"));
    EXPECT_EQ(impl(gateway).known_nodes().at(77).in_topics, std::vector<std::string>{"/a"});
}

TEST_F(gateway_with_peer, its_own_record_coming_back_changes_nothing) {
    vantel::node_info own = impl(gateway).info();
    own.in_topics = {"/mine"};
    peer.send(info_packet(own));
    peer.send(info_packet(peer_info(5)));
    ASSERT_TRUE(spin_until([&] { return known(5); }));
    EXPECT_FALSE(known(impl(gateway).id()));
    EXPECT_FALSE(impl(gateway).has_remote_subscription("/mine"));
}

TEST_F(gateway_with_peer, a_record_that_fails_to_read_is_reported_and_ignored) {
    bson_t* broken = bson_new();
    BSON_APPEND_UTF8(broken, "name", "half");
    BSON_APPEND_BOOL(broken, "alive", true);
    BSON_APPEND_INT64(broken, "id", 9);
    vantel::packet p(vantel::topic::internal, vantel::network_time{}, vantel::bson(broken, true), false);
    p.id = 9;
    testing::internal::CaptureStderr();
    peer.send(p);
    peer.send(info_packet(peer_info(10, {"/after"})));
    const bool arrived = spin_until([&] { return known(10); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);
    EXPECT_NE(err.find("Failed to unbind node info. Something is probably very wrong. (key id has the wrong type)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(impl(gateway).known_nodes().size(), 1u);
    EXPECT_EQ(tally("/after"), 1u);
}

TEST_F(gateway_with_peer, network_time_moves_forward_to_a_later_stamp_only) {
    peer.send(info_packet(peer_info(21), vantel::network_time{5000, 250000}));
    ASSERT_TRUE(spin_until([&] { return known(21); }));
    const vantel::network_time moved = impl(gateway).time();
    EXPECT_EQ(moved.seconds, 5000);
    EXPECT_GE(moved.microseconds, 250000);

    peer.send(info_packet(peer_info(22), vantel::network_time{1, 0}));
    ASSERT_TRUE(spin_until([&] { return known(22); }));
    EXPECT_GE(impl(gateway).time().seconds, 5000);

    // Microseconds out of range come only from a broken peer and are not taken over.
    peer.send(info_packet(peer_info(23), vantel::network_time{9000, 2000000}));
    ASSERT_TRUE(spin_until([&] { return known(23); }));
    EXPECT_LT(impl(gateway).time().seconds, 9000);
    EXPECT_LE(impl(gateway).time().microseconds, 999999);
}

// Any 32-bit stamp may arrive; the clock then runs on through the wrap (undefined signed
// overflow would end a sanitized gateway here).
TEST_F(gateway_with_peer, a_stamp_at_the_end_of_the_clock_wraps_it) {
    peer.send(info_packet(peer_info(31), vantel::network_time{2147483647, 999999}));
    ASSERT_TRUE(spin_until([&] { return known(31); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    impl(gateway).update_time();
    EXPECT_EQ(static_cast<uint32_t>(impl(gateway).time().seconds), 2147483648u);
    EXPECT_LE(impl(gateway).time().microseconds, 999999);
}

TEST(discovery, a_node_announces_every_subscriber_and_publisher) {
    auto gateway = make_gateway();
    auto client = vantel_test::make_client(gateway);
    auto s1 = client->subscribe("/a", vantel::subscriber_callback(), nullptr);
    auto s2 = client->subscribe("/a", vantel::subscriber_callback(), nullptr);
    auto p = client->advertise("/b");
    const uint32_t id = impl(client).id();
    ASSERT_TRUE(spin_until([&] {
        auto known = impl(gateway).known_nodes().find(id);
        return known != impl(gateway).known_nodes().end() && known->second.out_topics.size() == 1;
    }));
    const vantel::node_info& record = impl(gateway).known_nodes().at(id);
    EXPECT_EQ(record.name, "client");
    EXPECT_TRUE(record.alive);
    EXPECT_EQ(record.in_topics, (std::vector<std::string>{"/a", "/a"}));
    EXPECT_EQ(record.out_topics, std::vector<std::string>{"/b"});
    EXPECT_TRUE(record.hosts.empty());
    EXPECT_EQ(impl(gateway).remote_subscriber_count("/a"), 2u);
}

TEST(discovery, a_client_clock_catches_up_with_the_gateway_it_hears) {
    auto gateway = make_gateway();
    // Let the gateway's clock run ahead of the client's, which starts at zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    impl(gateway).update_time();
    const vantel::network_time ahead = impl(gateway).time();
    auto client = vantel_test::make_client(gateway);
    ASSERT_TRUE(spin_until([&] { return impl(client).known_nodes().count(impl(gateway).id()) != 0; }));
    const vantel::network_time t = impl(client).time();
    EXPECT_TRUE(t.seconds > ahead.seconds || (t.seconds == ahead.seconds && t.microseconds >= ahead.microseconds));
}

} // namespace
