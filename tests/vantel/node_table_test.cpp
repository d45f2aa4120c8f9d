#include "node/node_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vantel::known_node;
using vantel::link_interest;
using vantel::network_time;
using vantel::node_info;
using vantel::node_table;
using outcome = node_table::outcome;
using namespace std::chrono_literals;

node_info record(uint32_t id, std::vector<std::string> in_topics, bool alive = true) {
    node_info r;
    r.name = "n";
    r.alive = alive;
    r.id = id;
    r.in_topics = std::move(in_topics);
    return r;
}

const node_table::clock::time_point t0{};

std::vector<uint32_t> ids(const std::vector<known_node>& records) {
    std::vector<uint32_t> out;
    for (const known_node& k : records) out.push_back(k.info.id);
    return out;
}

// A copy of node 7 offered after the table holds {"/old"} at version 10 s, heard through
// link `a`, with the owner's version.
struct ordering_case {
    const char* name;
    network_time version;
    bool versioned;
    bool alive;
    bool through_a; // else through link b
    std::vector<std::string> topics;
    outcome expected;
};

class ordering : public ::testing::TestWithParam<ordering_case> {};

TEST_P(ordering, an_older_copy_never_replaces_a_newer_one) {
    const ordering_case& c = GetParam();
    node_table table;
    link_interest a, b;
    ASSERT_EQ(table.offer(record(7, {"/old"}), {10, 0}, true, &a, t0), outcome::changed);
    node_info offered = record(7, c.topics, c.alive);
    EXPECT_EQ(table.offer(offered, c.version, c.versioned, c.through_a ? &a : &b, t0), c.expected);
    const known_node& k = table.entries().at(7);
    const bool taken = c.expected == outcome::changed;
    EXPECT_EQ(k.info.alive, taken ? c.alive : true);
    EXPECT_EQ(table.all().count("/old"), taken ? 0u : 1u);
    // The counts follow the record to the link it was last heard through.
    EXPECT_EQ(a.nodes() + b.nodes(), k.info.alive ? 1u : 0u);
    EXPECT_EQ(k.via, taken ? (c.through_a ? &a : &b) : &a);
}

INSTANTIATE_TEST_SUITE_P(
    cases, ordering,
    ::testing::Values(
        ordering_case{"later", {10, 1}, true, true, true, {"/new"}, outcome::changed},
        ordering_case{"earlier", {9, 999999}, true, true, true, {"/new"}, outcome::unchanged},
        ordering_case{"earlier_death", {9, 0}, true, false, true, {}, outcome::unchanged},
        ordering_case{"same_version_death_wins", {10, 0}, true, false, true, {}, outcome::changed},
        ordering_case{"same_version_same_content", {10, 0}, true, true, true, {"/old"}, outcome::unchanged},
        // A node of the older protocol may announce twice within one microsecond.
        ordering_case{"same_version_new_content", {10, 0}, true, true, true, {"/new"}, outcome::changed},
        ordering_case{"later_through_another_link", {11, 0}, true, true, false, {"/new"}, outcome::changed},
        // Repeats under the repeater's stamp count only from the link the record came through.
        ordering_case{"unversioned_other_link", {99, 0}, false, true, false, {"/new"}, outcome::unchanged},
        ordering_case{"unversioned_same_link", {1, 0}, false, true, true, {"/new"}, outcome::changed},
        ordering_case{"unversioned_death_same_link", {1, 0}, false, false, true, {}, outcome::changed}),
    [](const ::testing::TestParamInfo<ordering_case>& info) { return std::string(info.param.name); });

TEST(node_table, a_death_keeps_the_version_so_a_late_alive_copy_cannot_revive_the_node) {
    node_table table;
    link_interest a;
    ASSERT_EQ(table.offer(record(7, {"/t"}), {10, 0}, true, &a, t0), outcome::changed);
    EXPECT_EQ(ids(table.drop_link(&a, t0)), std::vector<uint32_t>{7});
    EXPECT_EQ(table.entries().at(7).via, nullptr);
    link_interest b;
    EXPECT_EQ(table.offer(record(7, {"/t"}), {10, 0}, true, &b, t0), outcome::unchanged);
    EXPECT_EQ(table.all().count("/t"), 0u);
    // Its next announcement (a rejoin) is later and counts again.
    EXPECT_EQ(table.offer(record(7, {"/t"}), {12, 0}, true, &b, t0), outcome::changed);
    EXPECT_EQ(table.all().count("/t"), 1u);
    EXPECT_EQ(b.count("/t"), 1u);
    // A dead mark for a node never heard of is not kept.
    EXPECT_EQ(table.offer(record(8, {}, false), {1, 0}, true, &b, t0), outcome::unchanged);
    EXPECT_EQ(table.entries().count(8), 0u);
}

TEST(node_table, records_are_bounded_per_link_and_in_total_and_the_dead_are_forgotten_after_the_grace_time) {
    node_table table;
    node_table::limits l;
    l.per_link = 3;
    l.total = 5;
    l.kept_per_link = 1;
    l.dead_grace = 1000ms;
    table.set_limits(l);
    link_interest a, b;
    for (uint32_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(table.offer(record(id, {"/a"}), {1, 0}, true, &a, t0), id <= 3 ? outcome::changed : outcome::refused);
    }
    // Known ids still update on a full link.
    EXPECT_EQ(table.offer(record(2, {"/b"}), {2, 0}, true, &a, t0), outcome::changed);
    EXPECT_EQ(table.offer(record(10, {}), {1, 0}, true, &b, t0), outcome::changed);
    EXPECT_EQ(table.offer(record(11, {}), {1, 0}, true, &b, t0), outcome::changed);
    // Five records in all: a sixth needs a dead one to make room.
    EXPECT_EQ(table.offer(record(12, {}), {1, 0}, true, &b, t0), outcome::refused);
    EXPECT_EQ(ids(table.drop_link(&a, t0)), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(table.offer(record(12, {}), {1, 0}, true, &b, t0 + 10ms), outcome::changed);
    EXPECT_EQ(table.entries().size(), 5u);
    table.expire(t0 + 999ms);
    EXPECT_EQ(table.entries().size(), 5u);
    table.expire(t0 + 1000ms);
    EXPECT_EQ(table.entries().size(), 3u);
    EXPECT_EQ(table.all().count("/a") + table.all().count("/b"), 0u);
}

// One user's links share a bound, system users' links do not, and whatever the others hold,
// a link's first records are kept: a newcomer is always heard.
TEST(node_table, records_are_shared_per_user_and_a_new_link_is_always_heard) {
    node_table table;
    node_table::limits l;
    l.per_link = 100;
    l.per_user = 4;
    l.total = 6;
    l.kept_per_link = 2;
    table.set_limits(l);
    link_interest hog_1, hog_2, system, newcomer;
    hog_1.set_user(1000, false);
    hog_2.set_user(1000, false);
    system.set_user(0, true);
    newcomer.set_user(1001, false);
    uint32_t id = 1;
    const auto offer = [&](link_interest& via) { return table.offer(record(id++, {}), {1, 0}, true, &via, t0); };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(offer(hog_1), outcome::changed);
    EXPECT_EQ(offer(hog_2), outcome::changed);
    // The user's four are spent: more on a link that has two already are refused.
    EXPECT_EQ(offer(hog_1), outcome::refused);
    EXPECT_EQ(offer(hog_2), outcome::changed) << "a link's first two are kept";
    EXPECT_EQ(offer(hog_2), outcome::refused);
    EXPECT_EQ(offer(system), outcome::changed);
    // Six in all, and none dead to make room: only a link's first ones still come in.
    EXPECT_EQ(offer(system), outcome::changed);
    EXPECT_EQ(offer(system), outcome::refused);
    EXPECT_EQ(offer(newcomer), outcome::changed);
    EXPECT_EQ(offer(newcomer), outcome::changed);
    EXPECT_EQ(offer(newcomer), outcome::refused);
    // A user whose nodes left has its share back, and their dead records make room.
    EXPECT_EQ(table.drop_link(&hog_1, t0).size(), 3u);
    EXPECT_EQ(offer(hog_2), outcome::changed);
}

TEST(link_interest, wants_a_topic_while_someone_subscribes_to_it_or_to_everything) {
    link_interest i;
    i.add(record(1, {"/a", "/a"}));
    EXPECT_EQ(i.count("/a"), 2u);
    EXPECT_TRUE(i.wants("/a"));
    EXPECT_FALSE(i.wants("/b"));
    i.add(record(2, {"*"}));
    EXPECT_TRUE(i.wants("/b"));
    EXPECT_EQ(i.count("/b"), 0u);
    i.remove(record(2, {"*"}));
    i.remove(record(1, {"/a", "/a"}));
    EXPECT_FALSE(i.wants("/a"));
    EXPECT_TRUE(i.topics().empty());
    EXPECT_EQ(i.nodes(), 0u);
}

} // namespace
