/*
 * Runs a real gateway over loopback and feeds it node records from bare TCP peers and real client
 * nodes, then checks what it stores, tallies per topic, relays and reports. A record's packet
 * stamp acts as its version, and the subscriptions it lists drive the tally that publishers see.
 * Since packets on one connection arrive in order, several tests send a harmless marker record
 * last and wait for it, which shows that the records before it have been handled. Where something
 * must not happen, a short extra spin gives late packets time to show up before the final count.
 */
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
    // Declared after the gateway because its initializer needs the gateway's port; members are
    // built in this order and destroyed in reverse.
    raw_peer peer{port_of(gateway)};

    void SetUp() override {
        // connect() can succeed before the gateway has accepted the connection, so the link has to
        // be waited for.
        ASSERT_TRUE(spin_until([&] { return impl(gateway).links().size() == 1; }));
    }

    bool known(uint32_t id) const { return impl(gateway).known_nodes().count(id) != 0; }
    uint32_t tally(const std::string& t) const { return impl(gateway).remote_subscriber_count(t); }
};

// The tally counts subscriptions, not nodes: listing "/a" twice gives 2 for one peer. A later
// record replaces the old one's share instead of adding to it, so "/a" falls from 2 to 1 and not
// up to 3.
TEST_F(gateway_with_peer, a_record_is_stored_and_tallied_and_a_later_one_replaces_it) {
    auto pub = gateway->advertise("/a");
    peer.send(info_packet(peer_info(77, {"/a", "/a", "/b"}), {1, 0}));
    ASSERT_TRUE(spin_until([&] { return known(77); }));
    EXPECT_EQ(tally("/a"), 2u);
    EXPECT_EQ(pub->subscriber_count(), 2u);
    EXPECT_EQ(tally("/b"), 1u);

    // Fewer subscriptions lower the counts; a topic nobody wants leaves the tally.
    peer.send(info_packet(peer_info(77, {"/a"}), {2, 0}));
    // Node 77 is known already, so only the changed tally can tell that the second record has been
    // taken in.
    ASSERT_TRUE(spin_until([&] { return tally("/a") == 1; }));
    EXPECT_EQ(tally("/b"), 0u);
    EXPECT_EQ(impl(gateway).known_nodes().at(77).info.in_topics, std::vector<std::string>{"/a"});
    EXPECT_EQ(impl(gateway).known_nodes().at(77).version.seconds, 2);
}

TEST_F(gateway_with_peer, its_own_record_coming_back_changes_nothing) {
    vantel::node_info own = impl(gateway).info();
    // The changed topic list makes the echo differ from the gateway's real record; had it been
    // accepted, "/mine" would appear in the tally.
    own.in_topics = {"/mine"};
    peer.send(info_packet(own));
    // Marker on the same link: once node 5 is known, the echo before it has been handled.
    peer.send(info_packet(peer_info(5)));
    ASSERT_TRUE(spin_until([&] { return known(5); }));
    EXPECT_FALSE(known(impl(gateway).id()));
    EXPECT_EQ(tally("/mine"), 0u);
}

TEST_F(gateway_with_peer, a_record_that_fails_to_read_is_reported_and_ignored) {
    bson_t* broken = bson_new();
    BSON_APPEND_UTF8(broken, "name", "half");
    BSON_APPEND_BOOL(broken, "alive", true);
    // 9 would fit in 32 bits, so it is the BSON type that gets refused here, not the value.
    BSON_APPEND_INT64(broken, "id", 9);
    vantel::packet p(vantel::topic::internal, vantel::network_time{}, vantel::bson(broken, true), false);
    p.id = 9;
    testing::internal::CaptureStderr();
    peer.send(p);
    peer.send(info_packet(peer_info(10, {"/after"})));
    // The result is kept and asserted only after the capture has ended; a fatal assertion in
    // between would leave stderr captured for the tests that follow.
    const bool arrived = spin_until([&] { return known(10); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);
    EXPECT_NE(err.find("Failed to unbind node info. Something is probably very wrong. (key id has the wrong type)\n"),
              std::string::npos)
        << err;
    // Only node 10 is in the table: the broken record left no entry behind, and the link went on
    // working after it.
    EXPECT_EQ(impl(gateway).known_nodes().size(), 1u);
    EXPECT_EQ(tally("/after"), 1u);
}

TEST_F(gateway_with_peer, network_time_moves_forward_to_a_later_stamp_only) {
    peer.send(info_packet(peer_info(21), vantel::network_time{5000, 250000}));
    ASSERT_TRUE(spin_until([&] { return known(21); }));
    const vantel::network_time moved = impl(gateway).time();
    EXPECT_EQ(moved.seconds, 5000);
    // The clock keeps running after it has jumped, so the stamp is a lower bound and not an exact
    // value.
    EXPECT_GE(moved.microseconds, 250000);

    peer.send(info_packet(peer_info(22), vantel::network_time{1, 0}));
    ASSERT_TRUE(spin_until([&] { return known(22); }));
    EXPECT_GE(impl(gateway).time().seconds, 5000);

    // Microseconds out of range come only from a broken peer and are not taken over.
    peer.send(info_packet(peer_info(23), vantel::network_time{9000, 2000000}));
    // The record is still stored, so a bad stamp costs the peer only its influence on the clock.
    ASSERT_TRUE(spin_until([&] { return known(23); }));
    EXPECT_LT(impl(gateway).time().seconds, 9000);
    EXPECT_LE(impl(gateway).time().microseconds, 999999);
}

// Any 32-bit stamp may arrive; the clock then runs on through the wrap (undefined signed
// overflow would end a sanitized gateway here).
TEST_F(gateway_with_peer, a_stamp_at_the_end_of_the_clock_wraps_it) {
    // One microsecond short of the next second, at the largest signed 32-bit value, so the 2 ms
    // sleep is enough to carry the clock over the end.
    peer.send(info_packet(peer_info(31), vantel::network_time{2147483647, 999999}));
    ASSERT_TRUE(spin_until([&] { return known(31); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    impl(gateway).update_time();
    // The seconds have wrapped to -2147483648; seen as unsigned, that is 2147483648, one more than
    // the stamp sent.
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
    // The publisher is created last, so a record that shows it is expected to hold both
    // subscriptions too. Waiting just for the node to be known could catch an earlier, incomplete
    // record.
    ASSERT_TRUE(spin_until([&] {
        auto known = impl(gateway).known_nodes().find(id);
        return known != impl(gateway).known_nodes().end() && known->second.info.out_topics.size() == 1;
    }));
    const vantel::node_info& record = impl(gateway).known_nodes().at(id).info;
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
    // Read before the client exists, so the client's clock has to reach a moment that lies some 50
    // ms ahead of its own start.
    const vantel::network_time ahead = impl(gateway).time();
    auto client = vantel_test::make_client(gateway);
    ASSERT_TRUE(spin_until([&] { return impl(client).known_nodes().count(impl(gateway).id()) != 0; }));
    const vantel::network_time t = impl(client).time();
    EXPECT_TRUE(t.seconds > ahead.seconds || (t.seconds == ahead.seconds && t.microseconds >= ahead.microseconds));
}

} // namespace

namespace {

using vantel_test::make_client;

// Counts over everything the peer has received since it connected, so the result only grows and
// tests compare it with totals or with an earlier count.
size_t records_about(raw_peer& peer, uint32_t id) {
    size_t n = 0;
    for (const vantel::packet& p : peer.received_on("!")) n += vantel::unbind(p.msg).id == id ? 1 : 0;
    return n;
}

// Several bare peers on one gateway, each announced.
struct gateway_with_peers : ::testing::Test {
    std::shared_ptr<vantel::node> gateway = make_gateway();
    // Held by pointer because a raw_peer can't be copied or moved, and so that references returned
    // by join stay valid when the vector grows.
    std::vector<std::unique_ptr<raw_peer>> peers;

    raw_peer& join(uint32_t id, std::vector<std::string> topics = {}) {
        peers.push_back(std::make_unique<raw_peer>(port_of(gateway)));
        // The id doubles as the microseconds of the stamp, so a relayed packet can later be
        // checked for carrying its owner's version.
        peers.back()->send(info_packet(peer_info(id, std::move(topics)), {1, static_cast<int32_t>(id)}));
        EXPECT_TRUE(spin_until([&] { return impl(gateway).known_nodes().count(id) != 0; }));
        return *peers.back();
    }
    size_t node_records(raw_peer& p) { return p.received_on("!").size(); }
};

TEST_F(gateway_with_peers, a_newcomer_gets_the_table_once_and_the_others_only_its_record_and_its_death) {
    for (uint32_t id = 101; id <= 103; ++id) join(id, {"/t" + std::to_string(id)});
    // Lets the relays from the three joins arrive first; one that came late would be counted as
    // caused by the newcomer.
    vantel_test::spin_for(std::chrono::milliseconds(30));
    std::vector<size_t> before;
    for (auto& p : peers) before.push_back(node_records(*p));

    raw_peer& newcomer = join(104);
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(spin_until([&] { return records_about(*peers[i], 104) == 1; }));
    vantel_test::spin_for(std::chrono::milliseconds(30));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(node_records(*peers[i]), before[i] + 1) << "peer " << i;
    // The gateway and the three others, each once, each under its owner's version.
    ASSERT_EQ(node_records(newcomer), 4u);
    for (uint32_t id = 101; id <= 103; ++id) {
        ASSERT_EQ(records_about(newcomer, id), 1u);
    }
    for (const vantel::packet& p : newcomer.received_on("!")) {
        const vantel::node_info r = vantel::unbind(p.msg);
        EXPECT_EQ(p.origin_id, r.id);
        if (r.id != impl(gateway).id()) {
            // A stamp set by the gateway when relaying would not match the id that join put there.
            // The gateway's own record is left out because its stamp comes from its own clock.
            EXPECT_EQ(p.stamp.microseconds, static_cast<int32_t>(r.id));
        }
    }

    // Leaving costs one record per remaining link: the dead mark.
    newcomer.close();
    // Two records about 104 by now: the one from its arrival and the one that marks it dead.
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(spin_until([&] { return records_about(*peers[i], 104) == 2; }));
    vantel_test::spin_for(std::chrono::milliseconds(30));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(node_records(*peers[i]), before[i] + 2);
        EXPECT_FALSE(vantel::unbind(peers[i]->received_on("!").back().msg).alive);
    }
}

TEST_F(gateway_with_peers, a_copy_that_changes_nothing_is_not_relayed) {
    raw_peer& source = join(111, {"/a"});
    raw_peer& watcher = join(112);
    // The first relay has to be in before the repeats are sent, so that the count of 2 below can
    // only come from the newer record.
    ASSERT_TRUE(spin_until([&] { return records_about(watcher, 111) == 1; }));
    source.send(info_packet(peer_info(111, {"/a"}), {1, 111})); // the same again
    source.send(info_packet(peer_info(111, {"/b"}), {0, 5}));   // older
    source.send(info_packet(peer_info(111, {"/c"}), {2, 0}));   // newer
    ASSERT_TRUE(spin_until([&] { return records_about(watcher, 111) == 2; }));
    vantel_test::spin_for(std::chrono::milliseconds(30));
    EXPECT_EQ(records_about(watcher, 111), 2u);
    EXPECT_EQ(vantel::unbind(watcher.received_on("!").back().msg).in_topics, std::vector<std::string>{"/c"});
    EXPECT_EQ(impl(gateway).remote_subscriber_count("/c"), 1u);
    EXPECT_EQ(impl(gateway).remote_subscriber_count("/b"), 0u);
}

TEST_F(gateway_with_peers, a_flood_of_records_is_coalesced_to_the_latest_of_each_node) {
    vantel::node_table::limits l = impl(gateway).record_limits();
    // A burst of 3 and 200 records a second are far less than the 30 records sent back to back
    // below, which forces the gateway to hold some back.
    l.records_per_second = 200;
    l.record_burst = 3;
    impl(gateway).set_record_limits(l);
    raw_peer& watcher = join(120);
    peers.push_back(std::make_unique<raw_peer>(port_of(gateway)));
    raw_peer& flood = *peers.back();
    for (int32_t version = 1; version <= 10; ++version) {
        for (uint32_t id = 121; id <= 123; ++id) {
            flood.send(info_packet(peer_info(id, {"/v" + std::to_string(version)}), {version, 0}));
        }
    }
    // Each of the three nodes ends with "/v10", so a tally of 3 means that the latest version of
    // all of them got through.
    ASSERT_TRUE(spin_until([&] { return impl(gateway).remote_subscriber_count("/v10") == 3; }));
    vantel_test::spin_for(std::chrono::milliseconds(50));
    size_t relayed = 0;
    for (uint32_t id = 121; id <= 123; ++id) relayed += records_about(watcher, id);
    // Relaying each version would give 10 * 3 = 30 records; fewer shows that versions overtaken
    // while waiting were skipped.
    EXPECT_LT(relayed, 30u);
    EXPECT_EQ(vantel::unbind(watcher.received_on("!").back().msg).in_topics, std::vector<std::string>{"/v10"});
    // Replaced versions must leave nothing in the tally, whether they were stored for a while or
    // skipped.
    for (int v = 1; v < 10; ++v) EXPECT_EQ(impl(gateway).remote_subscriber_count("/v" + std::to_string(v)), 0u);
}

TEST_F(gateway_with_peers, new_ids_over_the_limit_of_a_link_are_dropped_and_reported_once) {
    vantel::node_table::limits l = impl(gateway).record_limits();
    // Eight new ids, 131 to 138, arrive on one link, so five are taken and three dropped.
    l.per_link = 5;
    impl(gateway).set_record_limits(l);
    peers.push_back(std::make_unique<raw_peer>(port_of(gateway)));
    testing::internal::CaptureStderr();
    for (uint32_t id = 131; id < 139; ++id) peers.back()->send(info_packet(peer_info(id, {"/f"}), {1, 0}));
    const bool five = spin_until([&] { return impl(gateway).remote_subscriber_count("/f") == 5; });
    // The tally reaches 5 before the last three records need have been read; the extra time lets
    // them be dropped and reported within the capture.
    vantel_test::spin_for(std::chrono::milliseconds(30));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(five);
    EXPECT_EQ(impl(gateway).known_nodes().size(), 5u);
    const std::string text = "Node records over the limit of a link are dropped";
    ASSERT_NE(err.find(text), std::string::npos) << err;
    // The first and last match are at the same place only if the text occurs once, so three drops
    // gave a single report.
    EXPECT_EQ(err.find(text), err.rfind(text)) << err;
    // Another link still has room.
    join(140);
}

// A node of the older protocol leaves origin_id 0 and repeats every record it knows under
// its own, later stamp whenever it announces.
vantel::packet old_style(const vantel::node_info& record, uint32_t sender, vantel::network_time stamp) {
    // `sender` is the node that passes the record on, which may differ from the node the record
    // describes. With the two equal, it is the sender's own record; otherwise it is a repeat of
    // someone else's.
    vantel::packet p = info_packet(record, stamp);
    p.origin_id = 0;
    p.id = sender;
    p.path = {sender};
    return p;
}

TEST_F(gateway_with_peers, a_peer_of_the_older_protocol_is_ordered_by_its_own_records_and_its_repeats_change_nothing) {
    peers.push_back(std::make_unique<raw_peer>(port_of(gateway)));
    raw_peer& old = *peers.back();
    old.send(old_style(peer_info(150, {"/old"}), 150, {5, 0}));
    auto client = make_client(gateway, "client");
    auto sub = client->subscribe("/new", vantel::subscriber_callback(), nullptr);
    auto pub = client->advertise("/old");
    const uint32_t id = impl(client).id();
    // Both directions have to be settled first: the client's publisher sees the old peer's
    // subscription, and the old peer has received a first and a later record of the client.
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 1 && records_about(old, id) >= 2; }));
    // The old peer repeats the client's first record (no subscription yet) under a later stamp.
    vantel::node_info stale = impl(gateway).known_nodes().at(id).info;
    stale.in_topics.clear();
    // 999 is far later than the client's own stamps, so ordering by it would replace the client's
    // record and lose "/new".
    old.send(old_style(stale, 150, {999, 0}));
    // And announces a change of its own.
    old.send(old_style(peer_info(150, {"/old", "/more"}), 150, {6, 0}));
    // Sent on the same link after the stale repeat, so its effect shows that the repeat has been
    // handled. Its stamp of 6 is accepted after 999 because it is measured against the peer's own
    // record at 5.
    ASSERT_TRUE(spin_until([&] { return impl(gateway).remote_subscriber_count("/more") == 1; }));
    EXPECT_EQ(impl(gateway).known_nodes().at(id).info.in_topics, std::vector<std::string>{"/new"});
    EXPECT_EQ(impl(gateway).remote_subscriber_count("/new"), 1u);
    ASSERT_TRUE(pub->publish(vantel_test::document("v", "to old")).success());
    // The link also still carries data: a message published by the client reaches the old peer
    // through the gateway.
    ASSERT_TRUE(spin_until([&] { return old.received_on("/old").size() == 1; }));
}

} // namespace
