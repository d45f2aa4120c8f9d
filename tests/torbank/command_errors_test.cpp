// The refusal document and the split of a packed command packet.

#include <torbank/command_errors.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

// Length -1 lets libbson measure the text itself. Bad JSON is recorded as a non-fatal failure and
// a default wrapper is returned, so the calling test still runs on.
vantel::bson from_json(const char* json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, &error);
    if (doc == nullptr) ADD_FAILURE() << "bad test JSON " << json << ": " << error.message;
    return doc ? vantel::bson(doc, true) : vantel::bson();
}

// Comparing this text makes field order and number type count as well as values, because the
// canonical form spells an int32 as $numberInt. libbson allocates the buffer, so it is copied into
// the string before bson_free.
std::string canonical(const bson_t* doc) {
    char* text = bson_as_canonical_extended_json(doc, nullptr);
    std::string result(text);
    bson_free(text);
    return result;
}

// As the bus delivers it packed; an origin id of 4294967295 travels as the int32 -1.
constexpr const char* Packed =
    R"({"meta": {"topic": "robot/set_motor_state", "stamp": {"seconds": 1700000000, "microseconds": 999999},)"
    R"( "origin_id": -1, "id": 7, "path": [-1], "droppable": false}, "msg": {"port": 0, "velocity_goal": 40000}})";

TEST(command_errors, unpack_takes_sender_stamp_and_payload) {
    const command_packet packet = unpack_command(from_json(Packed));
    EXPECT_EQ(packet.sender, -1);
    EXPECT_EQ(packet.stamp.seconds, 1700000000);
    EXPECT_EQ(packet.stamp.microseconds, 999999);
    // This must stop the test on failure, because the next check hands the pointer to libbson.
    ASSERT_NE(packet.msg.raw(), nullptr);
    EXPECT_EQ(canonical(packet.msg.raw()), canonical(from_json(R"({"port": 0, "velocity_goal": 40000})").raw()));
}

TEST(command_errors, unpack_of_a_packet_without_payload_leaves_it_empty) {
    // The $undefined value parses to a BSON undefined, so msg is present as a key but holds no
    // subdocument. Sender and stamp must still be read.
    const command_packet packet = unpack_command(
        from_json(R"({"meta": {"topic": "t", "stamp": {"seconds": 5, "microseconds": 20}, "origin_id": 9, "id": 0,)"
                  R"( "path": [], "droppable": false}, "msg": {"$undefined": true}})"));
    EXPECT_EQ(packet.msg.raw(), nullptr);
    EXPECT_EQ(packet.sender, 9);
    EXPECT_EQ(packet.stamp.microseconds, 20);
}

TEST(command_errors, document_names_topic_text_sender_and_stamp_in_order) {
    const command_packet packet = unpack_command(from_json(Packed));
    // The result is a raw document that the test has to destroy, so the check below is an EXPECT,
    // which lets the test reach bson_destroy.
    bson_t* doc = command_error_to_bson("robot/set_motor_state", "key velocity_goal is out of range", packet);
    EXPECT_EQ(canonical(doc),
              canonical(from_json(R"({"topic": "robot/set_motor_state", "error": "key velocity_goal is out of range",)"
                                  R"( "sender": {"$numberInt": "-1"},)"
                                  R"( "stamp": {"seconds": {"$numberInt": "1700000000"},)"
                                  R"( "microseconds": {"$numberInt": "999999"}}})")
                            .raw()));
    bson_destroy(doc);
}

} // namespace
