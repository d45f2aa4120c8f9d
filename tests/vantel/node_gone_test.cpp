// The node-gone report: which departures a node tells its program about, and that the id
// it reports is the origin its packets carried.
#include "bus_fixtures.hpp"

#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

using vantel_test::impl;
using vantel_test::make_client;
using vantel_test::make_gateway;
using vantel_test::spin_until;

// Gives 0 when the document has no "meta" subdocument or no "origin_id" in it, so a plain document
// yields no origin.
int32_t origin_of(const vantel::bson& packed) {
    bson_iter_t meta, origin;
    if (!bson_iter_init_find(&meta, packed.raw(), "meta") || !bson_iter_recurse(&meta, &origin)
        || !bson_iter_find(&origin, "origin_id"))
        return 0;
    return bson_iter_int32(&origin);
}

// Once watch has been called, the callback holds this object's address, so a watcher must not be
// copied or moved afterwards.
struct watcher {
    std::shared_ptr<vantel::node> node;
    std::vector<uint32_t> gone;

    void watch() {
        node->set_node_gone_callback([this](uint32_t id) { gone.push_back(id); });
    }
    bool reported(uint32_t id) const { return std::count(gone.begin(), gone.end(), id) != 0; }
};

TEST(node_gone, a_client_that_leaves_is_reported_with_the_origin_of_its_packets) {
    auto gateway = make_gateway();
    watcher daemon{make_client(gateway, "daemon"), {}};
    daemon.watch();
    std::vector<uint32_t> origins;
    auto sub = daemon.node->subscribe(
        "cmd", [&](const vantel::bson& doc, void*) { origins.push_back(static_cast<uint32_t>(origin_of(doc))); },
        nullptr);
    // The callback needs the packed document, because origin_of reads the "meta" part that travels
    // around the published data.
    sub->set_send_packed(true);
    auto script = make_client(gateway, "script");
    auto bystander = make_client(gateway, "bystander");
    // Taken now because the node no longer exists when the report is checked.
    const uint32_t script_id = impl(script).id();
    auto pub = script->advertise("cmd");
    ASSERT_TRUE(spin_until([&] { return impl(script).remote_subscriber_count("cmd") > 0; }));
    // Publishing is repeated until a packet arrives, so the test does not depend on the first one
    // getting through.
    ASSERT_TRUE(spin_until([&] {
        (void)pub->publish(vantel_test::document("k", "v"));
        return !origins.empty();
    }));
    EXPECT_EQ(origins.front(), script_id);
    EXPECT_TRUE(daemon.gone.empty());

    pub.reset();
    script.reset();
    ASSERT_TRUE(spin_until([&] { return daemon.reported(script_id); }));
    // Both nodes are still running, so a report for either would mean that one departure was taken
    // for another.
    EXPECT_FALSE(daemon.reported(impl(bystander).id()));
    EXPECT_FALSE(daemon.reported(impl(gateway).id()));
}

TEST(node_gone, the_gateway_reports_a_client_whose_link_closed) {
    auto gateway_node = make_gateway();
    watcher gateway{gateway_node, {}};
    gateway.watch();
    auto script = make_client(gateway_node, "script");
    const uint32_t script_id = impl(script).id();
    // The gateway has to know the client before it leaves; closing the link earlier would test a
    // node that was never announced.
    ASSERT_TRUE(spin_until([&] { return impl(gateway_node).known_nodes().count(script_id) != 0; }));
    script.reset();
    ASSERT_TRUE(spin_until([&] { return gateway.reported(script_id); }));
}

TEST(node_gone, losing_the_gateway_reports_every_node_known_alive_and_a_cleared_callback_reports_nothing) {
    auto gateway = make_gateway();
    watcher daemon{make_client(gateway, "daemon"), {}};
    daemon.watch();
    watcher quiet{make_client(gateway, "quiet"), {}};
    quiet.watch();
    // The callback is set first and then cleared, so this covers removal and not merely a node
    // that never had one.
    quiet.node->set_node_gone_callback(nullptr);
    auto script = make_client(gateway, "script");
    // The ids are collected while all the nodes exist. The daemon's own id is left out, so it
    // should know exactly three nodes before the gateway goes.
    const std::set<uint32_t> expected{impl(gateway).id(), impl(script).id(), impl(quiet.node).id()};
    ASSERT_TRUE(spin_until([&] { return impl(daemon.node).known_nodes().size() == expected.size(); }));
    gateway.reset();
    // The script and quiet nodes are still running, yet they are reported too: with the gateway
    // lost, the daemon can no longer reach them.
    ASSERT_TRUE(spin_until([&] {
        return std::all_of(expected.begin(), expected.end(), [&](uint32_t id) { return daemon.reported(id); });
    }));
    // This node lost the same gateway, so an empty list shows that the cleared callback stayed
    // silent.
    EXPECT_TRUE(quiet.gone.empty());
}

} // namespace
