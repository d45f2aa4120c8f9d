/*
 * Pins down the packet document: a meta part with the routing fields followed by a msg part with
 * the payload, as written by build(), extended by next_hop() and read by the packet constructor or
 * read_received(). Expected documents come from JSON or from libbson's own appends and are
 * compared byte for byte, so key order and value types count as well as values. The constructor
 * throws for a bad meta field and logs or passes over other gaps, while read_received() returns a
 * failure. Shared helpers make one example packet and check its fields.
 */
#include "core/packet.hpp"

#include "bson_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vantel::packet;
using vantel_test::from_json;
using vantel_test::same_bytes;

// Keys stand in the order build() writes them, and $numberInt forces int32, so the text serves
// both as input to the reader and as the exact bytes expected from the writer.
const char* const example_meta =
    R"({"topic":"/a","stamp":{"seconds":{"$numberInt":"5"},"microseconds":{"$numberInt":"20"}},)"
    R"("origin_id":{"$numberInt":"7"},"id":{"$numberInt":"9"},)"
    R"("path":[{"$numberInt":"7"},{"$numberInt":"9"}],"droppable":true})";

std::string wire(const std::string& meta, const std::string& msg) {
    return R"({"meta":)" + meta + R"(,"msg":)" + msg + "}";
}

// The last constructor argument is false, so nothing is built yet: the ids, the path and the flag
// are set afterwards, and the caller must call build() before it uses the wire document. The
// fields match example_meta, and expect_example_fields checks them.
packet example_packet(const vantel::bson& msg) {
    packet p(vantel::topic("/a"), vantel::network_time{5, 20}, msg, false);
    p.origin_id = 7;
    p.id = 9;
    p.path = {7, 9};
    p.droppable = true;
    return p;
}

void expect_example_fields(const packet& p) {
    EXPECT_FALSE(p.empty);
    EXPECT_EQ(p.topic.name, "/a");
    EXPECT_EQ(p.stamp.seconds, 5);
    EXPECT_EQ(p.stamp.microseconds, 20);
    EXPECT_EQ(p.origin_id, 7u);
    EXPECT_EQ(p.id, 9u);
    EXPECT_EQ(p.path, (vantel::id_path{7, 9}));
    EXPECT_TRUE(p.droppable);
}

void expect_fields_equal(const packet& a, const packet& b) {
    EXPECT_EQ(a.topic.name, b.topic.name);
    EXPECT_EQ(a.stamp.seconds, b.stamp.seconds);
    EXPECT_EQ(a.stamp.microseconds, b.stamp.microseconds);
    EXPECT_EQ(a.origin_id, b.origin_id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.droppable, b.droppable);
    if (a.msg.raw() == nullptr || b.msg.raw() == nullptr) {
        EXPECT_EQ(a.msg.raw() == nullptr, b.msg.raw() == nullptr);
    } else {
        EXPECT_TRUE(same_bytes(a.msg, b.msg));
    }
}

// Reads `doc` with stderr captured; returns what the reader logged.
std::string read_logged(const vantel::bson& doc, packet* out) {
    // Capture has to start before the packet is constructed, because the reader logs during
    // construction.
    testing::internal::CaptureStderr();
    *out = packet(doc);
    return testing::internal::GetCapturedStderr();
}

// True when `logged` is exactly one reader diagnostic: "packet.cpp:<line>> <text>".
testing::AssertionResult one_log_line(const std::string& logged, const std::string& text) {
    const std::string file = "warning: packet.cpp:";
    // For a line such as warning: packet.cpp:120> text, digits_end is the index of the > sign. The
    // number itself is left open, so moving code inside the reader breaks no test. The npos test
    // comes before the last compare, which would throw for a start past the end of the string.
    const size_t digits_end = logged.find_first_not_of("0123456789", file.size());
    const bool tagged = logged.compare(0, file.size(), file) == 0 && digits_end > file.size()
        && digits_end != std::string::npos && logged.compare(digits_end, 2, "> ") == 0;
    // The trailing newline is part of the comparison, so a second log line or an extra word fails
    // the match.
    if (tagged && logged.substr(digits_end + 2) == text + "\n") return testing::AssertionSuccess();
    return testing::AssertionFailure() << "logged: [" << logged << "]";
}

TEST(packet, default_is_empty_and_build_leaves_it_alone) {
    packet p;
    p.build();
    EXPECT_TRUE(p.empty);
    EXPECT_EQ(p.topic.name, "");
    EXPECT_EQ(p.stamp.seconds, 0);
    EXPECT_EQ(p.origin_id, 0u);
    EXPECT_TRUE(p.path.empty());
    EXPECT_FALSE(p.droppable);
    EXPECT_EQ(p.msg.raw(), nullptr);
    EXPECT_EQ(p.wire_document.raw(), nullptr);
}

TEST(packet, builds_the_exact_wire_document_and_reads_it_back) {
    const vantel::bson payload = from_json(R"({"x":{"$numberInt":"1"}})");
    packet p = example_packet(payload);
    EXPECT_EQ(p.wire_document.raw(), nullptr);
    EXPECT_EQ(p.msg.raw(), payload.raw());
    p.build();

    const vantel::bson expected = from_json(wire(example_meta, R"({"x":{"$numberInt":"1"}})"));
    EXPECT_TRUE(same_bytes(p.wire_document, expected));

    packet again(p.wire_document);
    expect_example_fields(again);
    // Reading keeps the handle it was given as the wire document, while msg becomes a document of
    // its own with equal bytes.
    EXPECT_EQ(again.wire_document.raw(), p.wire_document.raw());
    EXPECT_TRUE(same_bytes(again.msg, payload));
    EXPECT_NE(again.msg.raw(), payload.raw());
}

// A payload long enough to be sent from where it lies rather than copied.
vantel::bson make_long_payload() {
    bson_t* doc = bson_new();
    // The string alone has shared_payload_length characters, so with its key, length and
    // terminators the document is sure to be over the limit.
    BSON_APPEND_UTF8(doc, "padding", std::string(packet::shared_payload_length, 'p').c_str());
    return vantel::bson(doc, true);
}

// The document libbson's own appends make of `p`'s fields: what build() must write byte for byte.
vantel::bson appended_by_libbson(const packet& p) {
    bson_t* doc = bson_new();
    // The children are written into the buffer of their parent, so each must be ended before its
    // parent is appended to again: stamp before origin_id, path before droppable, meta before msg.
    bson_t meta, stamp, path;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "meta", &meta);
    BSON_APPEND_UTF8(&meta, "topic", p.topic.name.c_str());
    BSON_APPEND_DOCUMENT_BEGIN(&meta, "stamp", &stamp);
    BSON_APPEND_INT32(&stamp, "seconds", p.stamp.seconds);
    BSON_APPEND_INT32(&stamp, "microseconds", p.stamp.microseconds);
    bson_append_document_end(&meta, &stamp);
    // Ids are unsigned in the packet, but BSON has only a signed integer of this size; the cast
    // keeps the bits, so 0xFFFFFFFF is written as -1.
    BSON_APPEND_INT32(&meta, "origin_id", static_cast<int32_t>(p.origin_id));
    BSON_APPEND_INT32(&meta, "id", static_cast<int32_t>(p.id));
    BSON_APPEND_ARRAY_BEGIN(&meta, "path", &path);
    // Array keys are the decimal indexes, so the length of a key, and with it that of the
    // document, changes at 10 and at 100.
    for (size_t i = 0; i < p.path.size(); ++i)
        BSON_APPEND_INT32(&path, std::to_string(i).c_str(), static_cast<int32_t>(p.path[i]));
    bson_append_array_end(&meta, &path);
    BSON_APPEND_BOOL(&meta, "droppable", p.droppable);
    bson_append_document_end(doc, &meta);
    if (p.msg.raw() != nullptr) {
        BSON_APPEND_DOCUMENT(doc, "msg", p.msg.raw());
    } else {
        // msg is written even without a payload, as the undefined type, so the key itself is still
        // present.
        BSON_APPEND_UNDEFINED(doc, "msg");
    }
    return vantel::bson(doc, true);
}

TEST(packet, build_writes_what_libbson_appends_and_reads_its_fields_back) {
    const vantel::bson long_payload = make_long_payload();
    const vantel::bson payload = from_json(R"({"x":{"$numberInt":"1"}})");
    struct fields {
        const char* name;
        std::string topic;
        vantel::network_time stamp;
        size_t path_length;
        vantel::bson msg;
        bool droppable;
    };
    // The cases vary what changes lengths in the document: ten ids use the keys 0 to 9, 101 ids
    // reach the three-digit key 100, and the topic of 300 characters needs more than one byte of
    // its length field. The last payload is long enough to be left out of wire_document.
    const std::vector<fields> cases = {
        {"no path, no payload", "/a", {0, 0}, 0, vantel::bson(), false},
        {"empty topic, negative stamp", "", {-5, -1}, 1, payload, true},
        {"ten ids: a key of two digits", "/a/b", {2147483647, 999999}, 10, payload, false},
        {"long topic, a hundred and one ids", std::string(300, 't'), {1, 2}, 101, payload, true},
        {"payload built around", "/big", {3, 4}, 2, long_payload, false},
    };
    for (const fields& c : cases) {
        SCOPED_TRACE(c.name);
        packet p(vantel::topic(c.topic), c.stamp, c.msg, false);
        // Both ids have the top bit set, so they become negative int32 values on the wire and must
        // come back unchanged.
        p.origin_id = 0xFFFFFFFFu;
        p.id = 0x80000000u;
        // Each index is repeated in all four bytes, 2 giving 0x02020202 and 100 giving 0x64646464,
        // so the ids differ from one another and none overflows.
        for (size_t i = 0; i < c.path_length; ++i) p.path.push_back(static_cast<uint32_t>(i * 0x01010101u));
        p.droppable = c.droppable;
        p.build();
        const vantel::bson expected = appended_by_libbson(p);
        EXPECT_TRUE(same_bytes(p.whole_wire_document(), expected));
        const auto received = packet::read_received(expected);
        if (c.msg.raw() == nullptr) {
            // Built for a packet with nothing to carry, refused on arrival: nothing to deliver.
            EXPECT_EQ(received.message(), "Received document carries no payload document");
            continue;
        }
        ASSERT_TRUE(received.success());
        expect_fields_equal(received.unwrap(), p);
    }
}

// A long payload is sent from where it lies: the pieces must be the bytes libbson would
// write for the whole document, and a rebuild after a hop must not keep the old head.
TEST(packet, a_long_payload_is_built_around_without_copying_and_gives_the_same_bytes) {
    bson_t* msg = bson_new();
    BSON_APPEND_UTF8(msg, "padding", std::string(packet::shared_payload_length, 'p').c_str());
    const vantel::bson payload(msg, true);
    packet p = example_packet(payload);
    p.build();
    // For a long payload build() leaves wire_document null; the bytes are to be had as pieces or
    // through whole_wire_document().
    ASSERT_EQ(p.wire_document.raw(), nullptr);

    packet::piece pieces[packet::max_wire_pieces];
    // Three pieces: what stands before the payload, the payload in its own memory, and what
    // follows it. The pointer comparison below proves that the payload was not copied.
    ASSERT_EQ(p.wire_pieces(pieces), 3);
    EXPECT_EQ(pieces[1].data, bson_get_data(payload.raw()));
    bson_t* whole = bson_new();
    ASSERT_TRUE(bson_concat(whole, p.whole_wire_document().raw()));
    bson_t* expected = bson_new();
    bson_t meta;
    // The length of -1 makes libbson measure the text itself. meta lives on the stack, so it is
    // initialised and destroyed by hand, the latter after its bytes have been copied into
    // expected.
    ASSERT_TRUE(bson_init_from_json(&meta, example_meta, -1, nullptr));
    BSON_APPEND_DOCUMENT(expected, "meta", &meta);
    BSON_APPEND_DOCUMENT(expected, "msg", payload.raw());
    bson_destroy(&meta);
    std::vector<uint8_t> gathered;
    for (const packet::piece& piece : pieces) gathered.insert(gathered.end(), piece.data, piece.data + piece.length);
    EXPECT_EQ(gathered, std::vector<uint8_t>(bson_get_data(expected), bson_get_data(expected) + expected->len));
    EXPECT_EQ(p.wire_length(), expected->len);
    EXPECT_TRUE(bson_equal(whole, expected));
    bson_destroy(whole);
    bson_destroy(expected);

    packet hop = packet(p.whole_wire_document());
    expect_example_fields(hop);
    // The packet read back still holds the document it came from; build() has to replace that with
    // one that has the longer path.
    hop.path.push_back(11);
    hop.build();
    EXPECT_EQ(packet(hop.whole_wire_document()).path, (vantel::id_path{7, 9, 11}));
    // Seven bytes: one for the type, two for the key and its NUL, and four for the value.
    EXPECT_EQ(hop.wire_length(), p.wire_length() + 7); // one more int32 element "2"
}

TEST(packet, build_is_repeatable_and_build_now_builds) {
    packet p = example_packet(from_json(R"({"x":{"$numberInt":"1"}})"));
    p.build();
    // Keeps the first document alive, so the second build cannot be given the same address and the
    // pointer comparison means something.
    const vantel::bson first = p.wire_document;
    p.build();
    EXPECT_NE(first.raw(), p.wire_document.raw());
    EXPECT_TRUE(same_bytes(p.wire_document, first));

    // With true as the last argument the constructor builds at once, so the ids are still 0 and
    // the path empty in the result, and later changes to the fields would need another build().
    packet now(vantel::topic("/b"), vantel::network_time{1, 2}, vantel::bson(), true);
    const std::string meta =
        R"({"topic":"/b","stamp":{"seconds":{"$numberInt":"1"},"microseconds":{"$numberInt":"2"}},)"
        R"("origin_id":{"$numberInt":"0"},"id":{"$numberInt":"0"},"path":[],"droppable":false})";
    EXPECT_TRUE(same_bytes(now.wire_document, from_json(wire(meta, R"({"$undefined":true})"))));
}

TEST(packet, without_payload_msg_is_undefined_and_reads_back_empty) {
    packet p = example_packet(vantel::bson());
    p.build();
    EXPECT_TRUE(same_bytes(p.wire_document, from_json(wire(example_meta, R"({"$undefined":true})"))));

    packet back;
    // A payload written as undefined is the normal form of having none, so the reader takes it
    // without a log line.
    EXPECT_EQ(read_logged(p.wire_document, &back), "");
    expect_example_fields(back);
    EXPECT_EQ(back.msg.raw(), nullptr);
}

TEST(packet, topic_name_is_cut_at_its_first_nul) {
    // The length 7 is given because the literal would otherwise end at the NUL and the tail would
    // never reach the topic.
    packet p(vantel::topic(std::string("/a\0tail", 7)), vantel::network_time{5, 20}, vantel::bson(), true);
    EXPECT_EQ(packet(p.wire_document).topic.name, "/a");
}

TEST(packet, ids_keep_their_bit_pattern_as_int32) {
    packet p(vantel::topic("/a"), vantel::network_time{}, vantel::bson(), false);
    p.origin_id = 4294967295u;
    p.id = 2147483648u;
    p.path = {4294967295u, 1};
    p.build();

    bson_iter_t it;
    // Looks at the stored element directly, so the check does not depend on the reader undoing
    // what the writer did: 4294967295 is stored as the int32 -1.
    ASSERT_TRUE(bson_iter_init_find(&it, p.wire_document, "meta"));
    bson_iter_t origin;
    ASSERT_TRUE(bson_iter_recurse(&it, &origin) && bson_iter_find(&origin, "origin_id"));
    EXPECT_EQ(bson_iter_type(&origin), BSON_TYPE_INT32);
    EXPECT_EQ(bson_iter_int32(&origin), -1);

    packet back(p.wire_document);
    EXPECT_EQ(back.origin_id, 4294967295u);
    EXPECT_EQ(back.id, 2147483648u);
    EXPECT_EQ(back.path, (vantel::id_path{4294967295u, 1}));
}

TEST(packet, copies_share_documents_and_moves_take_them_over) {
    packet source = example_packet(from_json(R"({"x":{"$numberInt":"1"}})"));
    source.build();
    const bson_t* msg = source.msg.raw();
    const bson_t* doc = source.wire_document.raw();

    packet copy(source);
    EXPECT_EQ(copy.msg.raw(), msg);
    EXPECT_EQ(copy.wire_document.raw(), doc);
    expect_example_fields(copy);

    packet assigned;
    assigned = std::move(copy);
    expect_example_fields(assigned);
    EXPECT_EQ(assigned.msg.raw(), msg);
    EXPECT_EQ(assigned.wire_document.raw(), doc);
    EXPECT_EQ(copy.wire_document.raw(), nullptr);

    // Taken before the move, since the source's path cannot be relied on afterwards.
    const uint32_t* path_storage = source.path.data();
    packet moved(std::move(source));
    expect_example_fields(moved);
    EXPECT_EQ(moved.msg.raw(), msg);
    EXPECT_EQ(moved.wire_document.raw(), doc);
    // The path changed hands rather than being copied.
    EXPECT_EQ(moved.path.data(), path_storage);
    EXPECT_EQ(source.msg.raw(), nullptr);
    EXPECT_EQ(source.wire_document.raw(), nullptr);
}

TEST(packet, meta_keys_bind_in_any_order_and_unknown_keys_are_ignored) {
    bson_t path;
    bson_init(&path);
    BSON_APPEND_INT32(&path, "0", 7);
    BSON_APPEND_INT32(&path, "1", 9);
    BSON_APPEND_INT32(&path, "3", 1); // after the gap at "2": not read
    bson_t stamp;
    bson_init(&stamp);
    BSON_APPEND_INT32(&stamp, "microseconds", 20);
    BSON_APPEND_INT32(&stamp, "seconds", 5);
    bson_t meta;
    bson_init(&meta);
    BSON_APPEND_UTF8(&meta, "extra", "ignored");
    BSON_APPEND_BOOL(&meta, "droppable", true);
    BSON_APPEND_ARRAY(&meta, "path", &path);
    BSON_APPEND_INT32(&meta, "id", 9);
    BSON_APPEND_INT32(&meta, "origin_id", 7);
    BSON_APPEND_DOCUMENT(&meta, "stamp", &stamp);
    BSON_APPEND_UTF8(&meta, "topic", "/a");
    bson_t* outer = bson_new();
    BSON_APPEND_DOCUMENT(outer, "meta", &meta);
    BSON_APPEND_UNDEFINED(outer, "msg");
    // Appending copied the three documents into their parents, so the locals can go before the
    // packet is read.
    bson_destroy(&meta);
    bson_destroy(&stamp);
    bson_destroy(&path);

    expect_example_fields(packet(vantel::bson(outer, true)));
}

// A hop in build()'s layout is extended in place rather than built again: whatever way the
// source came (built here, received, received in another layout, hop after hop), the next
// hop's bytes must be those its fields build.
TEST(packet, the_next_hop_has_the_bytes_its_fields_build) {
    // The long way to a hop: copy the packet, append the node to the path, make it the id and
    // build everything anew. Its bytes are the standard that next_hop() is held to.
    const auto reference = [](const packet& source, uint32_t node) {
        packet built = source;
        built.path.push_back(node);
        built.id = node;
        built.build();
        return built.whole_wire_document();
    };
    const vantel::bson long_payload = make_long_payload();
    const vantel::bson payload = from_json(R"({"x":{"$numberInt":"1"}})");
    struct source {
        const char* name;
        std::string topic;
        size_t path_length;
        vantel::bson msg;
        bool droppable;
    };
    // Three hops are added to each source, so nine ids gain the keys 9, 10 and 11, and a hundred
    // ids gain 100, 101 and 102.
    const std::vector<source> sources = {
        {"no path, no payload", "/a", 0, vantel::bson(), false},
        {"empty topic", "", 1, payload, true},
        {"nine ids, the tenth key has two digits", "/a/b", 9, payload, false},
        {"ten ids", "/a", 10, payload, true},
        {"long topic, a hundred ids", std::string(300, 't'), 100, payload, false},
        {"payload built around", "/big", 2, long_payload, true},
    };
    for (const source& s : sources) {
        SCOPED_TRACE(s.name);
        packet built(vantel::topic(s.topic), vantel::network_time{-5, 999999}, s.msg, false);
        built.origin_id = 0xFFFFFFFFu;
        built.id = 3;
        for (size_t i = 0; i < s.path_length; ++i) built.path.push_back(static_cast<uint32_t>(i * 0x01010101u));
        built.droppable = s.droppable;
        built.build();
        const packet received(built.whole_wire_document());
        packet hop = received;
        for (uint32_t node : {0x80000000u, 1u, 0xFFFFFFFFu}) {
            // built is hopped from afresh each round, while hop grows by one id per round, so the
            // third round extends a path that was already extended twice.
            EXPECT_TRUE(same_bytes(built.next_hop(node).whole_wire_document(), reference(built, node)));
            const packet next = hop.next_hop(node);
            EXPECT_TRUE(same_bytes(next.whole_wire_document(), reference(hop, node)));
            EXPECT_EQ(next.id, node);
            EXPECT_EQ(next.path.back(), node);
            expect_fields_equal(packet(next.whole_wire_document()), next);
            hop = next;
        }
        // A long payload goes on from where it arrived, not copied.
        packet::piece pieces[packet::max_wire_pieces];
        const bool long_payload = s.msg.raw() != nullptr && s.msg->len >= packet::shared_payload_length;
        // A short or missing payload goes out as one whole document, a long one as head, payload
        // and tail.
        EXPECT_EQ(received.next_hop(1).wire_pieces(pieces), long_payload ? 3 : 1);
        if (long_payload) {
            EXPECT_EQ(pieces[1].data, bson_get_data(received.msg.raw()));
        }
    }
    // Other layouts: meta keys in another order, and a topic with a NUL that build() cuts.
    const std::string reordered = R"({"droppable":true,"topic":"/a","stamp":{"seconds":{"$numberInt":"5"},)"
                                  R"("microseconds":{"$numberInt":"20"}},"origin_id":{"$numberInt":"7"},)"
                                  R"("id":{"$numberInt":"9"},"path":[{"$numberInt":"7"}]})";
    // next_hop() must answer in build()'s key order even though this source puts droppable first,
    // so extending the received bytes would give the wrong result here.
    const packet other(from_json(wire(reordered, R"({"x":{"$numberInt":"1"}})")));
    EXPECT_TRUE(same_bytes(other.next_hop(4).whole_wire_document(), reference(other, 4)));
    const packet received_nul(from_json(wire(R"({"topic":"/a\u0000b","stamp":{"seconds":{"$numberInt":"5"},)"
                                             R"("microseconds":{"$numberInt":"20"}},"origin_id":{"$numberInt":"7"},)"
                                             R"("id":{"$numberInt":"9"},"path":[],"droppable":true})",
                                             "{}")));
    ASSERT_EQ(received_nul.topic.name.size(), 4u);
    // The name read back has four characters, but build() writes only /a, so the received topic
    // bytes cannot be carried over to the next hop.
    EXPECT_TRUE(same_bytes(received_nul.next_hop(4).whole_wire_document(), reference(received_nul, 4)));
    // libbson walks a nested document closed by another byte than zero; build() never writes
    // one, and the reader refuses it as before.
    packet example = example_packet(payload);
    example.build();
    const vantel::bson built = example.whole_wire_document();
    std::vector<uint8_t> bytes(bson_get_data(built.raw()), bson_get_data(built.raw()) + built->len);
    const std::string last_stamp_key = "microseconds";
    // key is the first character of microseconds inside the stamp. Past the 12 characters, the NUL
    // and the 4 value bytes stands the zero that closes the stamp, and that byte is overwritten.
    const auto key = std::search(bytes.begin(), bytes.end(), last_stamp_key.begin(), last_stamp_key.end());
    ASSERT_NE(key, bytes.end());
    *(key + static_cast<long>(last_stamp_key.size()) + 1 + 4) = 'd';
    // Here libbson checks only the length and the last byte of the outer document, so it still
    // hands back a document.
    const vantel::bson odd(bson_new_from_data(bytes.data(), bytes.size()), true);
    ASSERT_NE(odd.raw(), nullptr);
    EXPECT_THROW(packet{odd}, std::invalid_argument);
    // The same for the payload: it is not read, and the next hop carries none.
    bytes = std::vector<uint8_t>(bson_get_data(built.raw()), bson_get_data(built.raw()) + built->len);
    // The last byte closes the outer document, and the one before it closes msg, which is the last
    // element.
    bytes[bytes.size() - 2] = 0xf7;
    const packet odd_payload(vantel::bson(bson_new_from_data(bytes.data(), bytes.size()), true));
    EXPECT_EQ(odd_payload.msg.raw(), nullptr);
    EXPECT_TRUE(same_bytes(odd_payload.next_hop(4).whole_wire_document(), reference(odd_payload, 4)));
}

// Each index is the first element under its key, wherever it stands; "01" and "x" name none.
TEST(packet, path_is_read_by_index_whatever_the_order_of_its_keys) {
    bson_t path;
    // The keys x and 01 are passed over, index 1 is met before index 0, the second 0 loses to the
    // first, and 2 comes last, so the path read is 7, 9, 11.
    bson_init(&path);
    BSON_APPEND_INT32(&path, "x", 1);
    BSON_APPEND_INT32(&path, "1", 9);
    BSON_APPEND_INT32(&path, "01", 3);
    BSON_APPEND_INT32(&path, "0", 7);
    BSON_APPEND_INT32(&path, "0", 5);
    BSON_APPEND_INT32(&path, "2", 11);
    const vantel::bson stamp = from_json(R"({"seconds":{"$numberInt":"5"},"microseconds":{"$numberInt":"20"}})");
    bson_t meta;
    bson_init(&meta);
    BSON_APPEND_UTF8(&meta, "topic", "/a");
    BSON_APPEND_DOCUMENT(&meta, "stamp", stamp.raw());
    BSON_APPEND_INT32(&meta, "origin_id", 7);
    BSON_APPEND_INT32(&meta, "id", 9);
    BSON_APPEND_ARRAY(&meta, "path", &path);
    BSON_APPEND_BOOL(&meta, "droppable", true);
    bson_t* outer = bson_new();
    BSON_APPEND_DOCUMENT(outer, "meta", &meta);
    BSON_APPEND_UNDEFINED(outer, "msg");
    bson_destroy(&meta);
    bson_destroy(&path);

    EXPECT_EQ(packet(vantel::bson(outer, true)).path, (vantel::id_path{7, 9, 11}));
}

// A received path is walked once: a long one must not hold up the reading thread.
TEST(packet, a_path_of_two_hundred_thousand_ids_reads_back_whole) {
    packet p(vantel::topic("/a"), vantel::network_time{}, vantel::bson(), false);
    for (uint32_t i = 0; i < 200000; ++i) p.path.push_back(i * 3);
    p.build();
    EXPECT_EQ(packet(p.wire_document).path, p.path);
}

struct binding_case {
    const char* name;    // test name suffix
    const char* key;     // key of the example meta to replace
    const char* value;   // its replacement; nullptr removes the key
    const char* message; // the expected invalid-argument text
};

// The example meta with one key replaced or removed.
std::string meta_with(const binding_case& c) {
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"topic", R"("/a")"},
        {"stamp", R"({"seconds":{"$numberInt":"5"},"microseconds":{"$numberInt":"20"}})"},
        {"origin_id", R"({"$numberInt":"7"})"},
        {"id", R"({"$numberInt":"9"})"},
        {"path", R"([{"$numberInt":"7"},{"$numberInt":"9"}])"},
        {"droppable", "true"},
    };
    std::string json = "{";
    for (const auto& field : fields) {
        // Compares characters, since field.first is a string; a key that names no field would
        // leave the meta unchanged.
        const bool replaced = field.first == c.key;
        if (replaced && c.value == nullptr) continue;
        // Only the opening brace has length 1, so the first field written gets no comma even when
        // topic was removed.
        if (json.size() > 1) json += ",";
        json += "\"" + field.first + "\":" + (replaced ? c.value : field.second);
    }
    return json + "}";
}

class binding : public testing::TestWithParam<binding_case> {};

// The constructor is expected to throw. FAIL records the failure and returns from the test, so it
// does not land in the catch block; an exception of another type escapes and GoogleTest reports
// it.
TEST_P(binding, raises_the_fixed_invalid_argument_text) {
    const binding_case& c = GetParam();
    const vantel::bson doc = from_json(wire(meta_with(c), R"({"x":{"$numberInt":"1"}})"));
    try {
        packet p(doc);
        FAIL() << "no error for " << meta_with(c);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

const char* const stamp_without_seconds = R"({"microseconds":{"$numberInt":"20"}})";
const char* const stamp_without_micros = R"({"seconds":{"$numberInt":"5"}})";
// Numbers are not converted: a double of 5.0 is the wrong type, just as a string is.
const char* const stamp_double_seconds = R"({"seconds":{"$numberDouble":"5.0"},"microseconds":{"$numberInt":"20"}})";
const char* const stamp_string_micros = R"({"seconds":{"$numberInt":"5"},"microseconds":"20"})";

INSTANTIATE_TEST_SUITE_P(
    packet, binding,
    testing::Values(
        binding_case{"topic_missing", "topic", nullptr, "required key topic not found in bson document"},
        binding_case{"topic_wrong_type", "topic", R"({"$numberInt":"1"})", "key topic has the wrong type"},
        binding_case{"stamp_missing", "stamp", nullptr, "required key stamp not found in bson document"},
        binding_case{"stamp_wrong_type", "stamp", R"([{"$numberInt":"5"}])", "key stamp has the wrong type"},
        binding_case{"seconds_missing", "stamp", stamp_without_seconds,
                     "required key seconds not found in bson document"},
        binding_case{"seconds_wrong_type", "stamp", stamp_double_seconds, "key seconds has the wrong type"},
        binding_case{"microseconds_missing", "stamp", stamp_without_micros,
                     "required key microseconds not found in bson document"},
        binding_case{"microseconds_wrong_type", "stamp", stamp_string_micros, "key microseconds has the wrong type"},
        binding_case{"origin_id_missing", "origin_id", nullptr, "required key origin_id not found in bson document"},
        binding_case{"origin_id_wrong_type", "origin_id", R"({"$numberLong":"7"})", "key origin_id has the wrong type"},
        binding_case{"id_missing", "id", nullptr, "required key id not found in bson document"},
        binding_case{"id_wrong_type", "id", R"({"$numberDouble":"9.0"})", "key id has the wrong type"},
        binding_case{"path_missing", "path", nullptr, "required key path not found in bson document"},
        binding_case{"path_wrong_type", "path", R"({"0":{"$numberInt":"7"}})", "key path has the wrong type"},
        binding_case{"path_child_wrong_type", "path", R"([{"$numberInt":"7"},"9"])",
                     "key path child has the wrong type"},
        binding_case{"droppable_missing", "droppable", nullptr, "required key droppable not found in bson document"},
        binding_case{"droppable_wrong_type", "droppable", R"({"$numberInt":"1"})", "key droppable has the wrong type"}),
    [](const testing::TestParamInfo<binding_case>& info) { return std::string(info.param.name); });

TEST(packet, first_binding_problem_wins) {
    // "id" is wrong too, but "topic" is bound first.
    const std::string meta = R"({"id":1.5,"stamp":{"seconds":{"$numberInt":"5"}}})";
    try {
        packet p(from_json(wire(meta, "{}")));
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "required key topic not found in bson document");
    }
}

TEST(packet, msg_before_meta_keeps_routing_and_logs_missing_msg) {
    const vantel::bson doc = from_json(R"({"msg":{"x":{"$numberInt":"1"}},"meta":)" + std::string(example_meta) + "}");
    packet p;
    // The search for msg goes on from meta and does not turn back, so a msg standing before it
    // counts as missing. The routing fields are read all the same and the handle is kept.
    EXPECT_TRUE(one_log_line(read_logged(doc, &p), "Couldn't find key 'msg' in BSON message"));
    expect_example_fields(p);
    EXPECT_EQ(p.msg.raw(), nullptr);
    EXPECT_EQ(p.wire_document.raw(), doc.raw());
}

TEST(packet, without_meta_nothing_is_read_and_the_reader_logs_it) {
    const vantel::bson doc = from_json(R"({"msg":{"x":{"$numberInt":"1"}}})");
    packet p;
    EXPECT_TRUE(one_log_line(read_logged(doc, &p), "Couldn't find key 'meta' in BSON message"));
    // empty is false although no field was read, so it does not tell whether routing fields were
    // found.
    EXPECT_FALSE(p.empty);
    EXPECT_EQ(p.topic.name, "");
    EXPECT_EQ(p.msg.raw(), nullptr);
}

TEST(packet, meta_of_another_type_is_logged_and_msg_still_read) {
    const vantel::bson doc = from_json(R"({"meta":"oops","msg":{"x":{"$numberInt":"1"}}})");
    packet p;
    // In BSON, type 2 is a string and 3 an embedded document. A meta of the wrong type does not
    // stop the search for msg.
    EXPECT_TRUE(one_log_line(read_logged(doc, &p), "'meta' has value-type 2, 3 expected"));
    EXPECT_EQ(p.topic.name, "");
    EXPECT_TRUE(same_bytes(p.msg, from_json(R"({"x":{"$numberInt":"1"}})")));
}

TEST(packet, non_document_msg_is_dropped_silently) {
    packet p;
    // Unlike a wrong type inside meta, this neither throws nor logs: the packet only ends up
    // without a payload.
    EXPECT_EQ(read_logged(from_json(wire(example_meta, R"({"$numberInt":"3"})")), &p), "");
    expect_example_fields(p);
    EXPECT_EQ(p.msg.raw(), nullptr);
}

TEST(packet, empty_handle_cannot_be_iterated) {
    packet p;
    EXPECT_TRUE(one_log_line(read_logged(vantel::bson(), &p), "Couldn't create the BSON iterator"));
    EXPECT_FALSE(p.empty);
    EXPECT_EQ(p.topic.name, "");
}

// What arrives over a link must be BSON by the full rules and carry its payload; anything
// else is refused whole, never passed on with something standing in for what was wrong.
TEST(packet, a_received_document_is_refused_unless_valid_and_carrying_a_payload) {
    // The value goes in with an explicit length, and bson_append_utf8 does not check the encoding,
    // so broken UTF-8 and embedded NULs can be put into a document.
    const auto with_string = [](const char* key, const std::string& value) {
        bson_t* msg = bson_new();
        bson_append_utf8(msg, key, -1, value.data(), static_cast<int>(value.size()));
        return vantel::bson(msg, true);
    };
    const auto built = [](const std::string& topic, const vantel::bson& msg) {
        packet p(vantel::topic(topic), vantel::network_time{5, 20}, msg, true);
        return p.whole_wire_document();
    };
    const std::string invalid = "Received document is not valid BSON";
    const std::string no_payload = "Received document carries no payload document";
    struct refusal {
        const char* name;
        vantel::bson doc;
        std::string error; // empty: accepted
    };
    // The byte c3 opens a two-byte character whose second byte never comes, c0 af spells a slash
    // in two bytes where one is required, and ff and fe occur nowhere in UTF-8. The case with a
    // NUL is the one that must be accepted.
    const std::vector<refusal> cases = {
        {"a string cut inside a character", built("/a", with_string("s", "caf\xc3")), invalid},
        {"an overlong encoding", built("/a", with_string("s", "\xc0\xaf")), invalid},
        {"a key that is not UTF-8", built("/a", with_string("\xff", "x")), invalid},
        {"a topic that is not UTF-8", built("/\xfe", with_string("s", "x")), invalid},
        {"a NUL inside a string", built("/a", with_string("s", std::string("a\0b", 3))), ""},
        {"a payload that is a number", from_json(wire(example_meta, R"({"$numberInt":"3"})")), no_payload},
        {"a payload left undefined", built("/a", vantel::bson()), no_payload},
        {"no payload at all", from_json(R"({"meta":)" + std::string(example_meta) + "}"), no_payload},
        {"no routing fields", from_json(R"({"msg":{"x":{"$numberInt":"1"}}})"),
         "Received document has no routing fields"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const vantel::result<packet> got = packet::read_received(c.doc);
        (void)testing::internal::GetCapturedStderr();
        if (c.error.empty()) {
            EXPECT_TRUE(got.success()) << got.message();
        } else {
            EXPECT_EQ(got.message(), c.error);
        }
    }
}

} // namespace
