/*
 * Checks the conversion of a node_info record to a BSON document by bind and back by unbind.
 * Writing is held to exact bytes, while reading accepts keys in another order and unknown ones,
 * but answers a missing or mistyped required key with std::invalid_argument and a fixed text. Most
 * documents come from sample() or from JSON; one is put together with libbson calls because a JSON
 * array cannot leave out an index. The malformed documents form a table that a single
 * parameterized test runs through.
 */
#include "bson_fixtures.hpp"
#include "node/node_info.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using vantel::node_info;
using vantel_test::from_json;

// The record gathers the edge cases: an id beyond the int32 range, one host with a port and one
// without, and a topic listed twice that must stay listed twice.
node_info sample() {
    node_info info;
    info.name = "torbank";
    info.alive = true;
    info.id = 4294967295u; // the int32 -1 on the wire
    vantel::network_interface lo{"lo", "127.0.0.1", "255.0.0.0", vantel::option<uint16_t>(8374)};
    vantel::network_interface eth{"eth0", "127.0.1.1", "255.255.255.0", vantel::option<uint16_t>()};
    info.hosts = {lo, eth};
    info.in_topics = {"/a", "/a"};
    info.splats = {vantel::splat_info{7, "/s", 12}};
    info.out_topics = {"/b"};
    return info;
}

TEST(node_info, bind_writes_keys_in_order_with_index_keys_and_port_only_when_set) {
    const vantel::bson doc = vantel::bind(sample());
    // $numberInt pins the int32 type, which the byte comparison would tell from an int64 of equal
    // value. A JSON array becomes a BSON array with the keys "0", "1" and so on. The second host
    // has no port key at all, not a null one.
    const vantel::bson expected = from_json(R"({
        "name": "torbank", "alive": true, "id": {"$numberInt": "-1"},
        "hosts": [{"name": "lo", "address": "127.0.0.1", "netmask": "255.0.0.0", "port": {"$numberInt": "8374"}},
                  {"name": "eth0", "address": "127.0.1.1", "netmask": "255.255.255.0"}],
        "in_topics": ["/a", "/a"],
        "splats": [{"node_id": {"$numberInt": "7"}, "topic": "/s", "size": {"$numberInt": "12"}}],
        "out_topics": ["/b"]})");
    EXPECT_TRUE(vantel_test::same_bytes(doc.raw(), expected.raw()));
}

TEST(node_info, unbind_reads_back_what_bind_wrote) {
    const node_info back = vantel::unbind(vantel::bind(sample()));
    EXPECT_EQ(back.name, "torbank");
    EXPECT_TRUE(back.alive);
    // The wire's -1 must come back as the unsigned value, without being refused as negative.
    EXPECT_EQ(back.id, 4294967295u);
    ASSERT_EQ(back.hosts.size(), 2u);
    EXPECT_EQ(back.hosts[0].netmask, "255.0.0.0");
    ASSERT_TRUE(back.hosts[0].port.has_value());
    EXPECT_EQ(back.hosts[0].port.get(), 8374);
    EXPECT_FALSE(back.hosts[1].port.has_value());
    EXPECT_EQ(back.in_topics, (std::vector<std::string>{"/a", "/a"}));
    ASSERT_EQ(back.splats.size(), 1u);
    EXPECT_EQ(back.splats[0].node_id, 7u);
    EXPECT_EQ(back.splats[0].topic, "/s");
    EXPECT_EQ(back.splats[0].size, 12u);
    EXPECT_EQ(back.out_topics, std::vector<std::string>{"/b"});
}

// Arrays are walked once: a peer announcing a huge record must not stall the spinning thread.
TEST(node_info, unbind_reads_two_hundred_thousand_topics_whole) {
    // The sample's two topics come first, so 200002 are compared, in order. Looking up each index
    // from the start of the array would take about 20 billion steps in all.
    node_info many = sample();
    for (int i = 0; i < 200000; ++i) many.in_topics.push_back("/t" + std::to_string(i));
    EXPECT_EQ(vantel::unbind(vantel::bind(many)).in_topics, many.in_topics);
}

TEST(node_info, unbind_ignores_key_order_and_unknown_keys) {
    const node_info back = vantel::unbind(from_json(R"({
        "out_topics": [], "extra": 1, "splats": [], "in_topics": ["/x"], "hosts": [],
        "id": 5, "alive": false, "name": "late"})"));
    EXPECT_EQ(back.name, "late");
    EXPECT_FALSE(back.alive);
    EXPECT_EQ(back.id, 5u);
    EXPECT_EQ(back.in_topics, std::vector<std::string>{"/x"});
}

// Elements are found by the keys "0", "1", "2" in turn. With the keys 0, 1 and 3 the search for
// "2" fails, so two hosts are read and the one under "3" is dropped without an error.
TEST(node_info, unbind_stops_reading_an_array_at_the_first_missing_index) {
    bson_t* doc = bson_new();
    BSON_APPEND_UTF8(doc, "name", "n");
    BSON_APPEND_BOOL(doc, "alive", true);
    BSON_APPEND_INT32(doc, "id", 1);
    bson_t hosts;
    // Until the matching end call the child is written into the parent's buffer, so nothing else
    // may be appended to the parent in between. The same holds for each host inside the array.
    BSON_APPEND_ARRAY_BEGIN(doc, "hosts", &hosts);
    for (const char* index : {"0", "1", "3"}) {
        bson_t host;
        BSON_APPEND_DOCUMENT_BEGIN(&hosts, index, &host);
        // The name repeats the index key, so the check at the end can tell which elements were
        // read.
        BSON_APPEND_UTF8(&host, "name", index);
        BSON_APPEND_UTF8(&host, "address", "127.0.0.1");
        BSON_APPEND_UTF8(&host, "netmask", "255.0.0.0");
        bson_append_document_end(&hosts, &host);
    }
    bson_append_array_end(doc, &hosts);
    bson_t empty;
    // These arrays are required even when empty; without them unbind would throw and the gap would
    // not be tested.
    for (const char* key : {"in_topics", "splats", "out_topics"}) {
        BSON_APPEND_ARRAY_BEGIN(doc, key, &empty);
        bson_append_array_end(doc, &empty);
    }
    const node_info back = vantel::unbind(vantel::bson(doc, true));
    ASSERT_EQ(back.hosts.size(), 2u);
    EXPECT_EQ(back.hosts[1].name, "1");
}

struct malformed {
    const char* json;
    const char* message;
};

class node_info_malformed : public ::testing::TestWithParam<malformed> {};

TEST_P(node_info_malformed, unbind_throws_the_fixed_text) {
    // An exception of another type is not caught here and fails the test through the framework.
    // The text is compared whole, so a change of wording in the reader must be made in the table
    // too.
    try {
        (void)vantel::unbind(from_json(GetParam().json));
        ADD_FAILURE() << "no error for " << GetParam().json;
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// Both macros are string pieces that the compiler joins to the neighbouring literals, so they hold
// no braces and no outer commas; each case adds those itself. For example, "{" HEAD ", " REST "}"
// is a full record that lacks only hosts.
#define REST R"("in_topics": [], "splats": [], "out_topics": [])"
#define HEAD R"("name": "n", "alive": true, "id": 1)"

// Each document has one defect, so its message shows which check fired. Types are not converted: 1
// is no bool, an int64 id is refused though its value would fit, and an empty document does not
// pass for an array. A wrong array element is reported under the array's key with "child", but a
// bad field inside an element is reported under its own key alone, without the array's name.
INSTANTIATE_TEST_SUITE_P(
    node_info, node_info_malformed,
    ::testing::Values(
        malformed{R"({"alive": true, "id": 1, "hosts": [], )" REST "}", "required key name not found in bson document"},
        malformed{R"({"name": "n", "alive": 1, "id": 1, "hosts": [], )" REST "}", "key alive has the wrong type"},
        malformed{R"({"name": "n", "alive": true, "id": {"$numberLong": "1"}, "hosts": [], )" REST "}",
                  "key id has the wrong type"},
        malformed{"{" HEAD ", " REST "}", "required key hosts not found in bson document"},
        malformed{"{" HEAD R"(, "hosts": {}, )" REST "}", "key hosts has the wrong type"},
        malformed{"{" HEAD R"(, "hosts": ["lo"], )" REST "}", "key hosts child has the wrong type"},
        malformed{"{" HEAD R"(, "hosts": [{"name": "lo", "netmask": "m"}], )" REST "}",
                  "required key address not found in bson document"},
        malformed{"{" HEAD R"(, "hosts": [{"name": "lo", "address": "a", "netmask": "m", "port": "1"}], )" REST "}",
                  "key port has the wrong type"},
        malformed{"{" HEAD R"(, "hosts": [], "in_topics": [1], "splats": [], "out_topics": []})",
                  "key in_topics child has the wrong type"},
        malformed{"{" HEAD
                  R"(, "hosts": [], "in_topics": [], "splats": [{"node_id": 1, "topic": "t"}], "out_topics": []})",
                  "required key size not found in bson document"},
        malformed{"{" HEAD R"(, "hosts": [], "in_topics": [], "splats": [3], "out_topics": []})",
                  "key splats child has the wrong type"},
        malformed{"{" HEAD R"(, "hosts": [], "in_topics": [], "splats": []})",
                  "required key out_topics not found in bson document"},
        malformed{"{" HEAD R"(, "hosts": [], "in_topics": [], "splats": [], "out_topics": [true]})",
                  "key out_topics child has the wrong type"}));

// The counterpart of the mistyped port in the table: a port may be absent, but one that is present
// must have the right type.
TEST(node_info, a_host_without_port_reads_fine) {
    const node_info back =
        vantel::unbind(from_json("{" HEAD R"(, "hosts": [{"name": "lo", "address": "a", "netmask": "m"}], )" REST "}"));
    ASSERT_EQ(back.hosts.size(), 1u);
    EXPECT_FALSE(back.hosts[0].port.has_value());
}

} // namespace
