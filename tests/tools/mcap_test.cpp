// MCAP files of the tool: what the writer writes, the reader reads back, and the documents
// keep their element types through JSON; damaged files are refused with a reason.
#include "mcap_json.hpp"
#include "mcap_reader.hpp"
#include "mcap_records.hpp"
#include "mcap_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using namespace vantel_tool;

// Round-trips BSON documents through the MCAP writer and reader, and checks that altered files are
// refused with a fitting message. sample() builds a document, write_file() stores numbered copies
// of it on two channels, and the tests read the file back and compare, or change its bytes and
// expect an error. Each temp_file owns one path and deletes it when it goes out of scope, so it
// must outlive the reads of that path. The CRC and schema tests work in memory and need no file.
struct temp_file {
    temp_file() {
        // mkstemp replaces the X's in place, so this must be a writable array. It also creates the
        // file; the descriptor is closed at once because the tests open the file again by its
        // path.
        char name[] = "/tmp/mcap-test-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) ::close(fd);
        path = name;
    }
    ~temp_file() { std::remove(path.c_str()); }
    std::string bytes() const {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone reads it.
    void write(const std::string& data) const { std::ofstream(path, std::ios::binary) << data; }
    std::string path;
};

// A document with every element type a bus document carries, and numbers JSON alone would
// give other types: a whole double, an int64 that fits 32 bits.
bson_t* sample(int32_t n) {
    // The caller owns the result and must destroy it. "big" is 2 to the 40th, which does not fit
    // 32 bits; the string holds a quote and a non-ASCII letter, so escaping is tried too.
    bson_t* doc = BCON_NEW("i", BCON_INT32(n), "l", BCON_INT64(5), "big", BCON_INT64(1LL << 40), "whole",
                           BCON_DOUBLE(6.0), "d", BCON_DOUBLE(-0.1), "b", BCON_BOOL(true), "s", BCON_UTF8("é\"x"),
                           "nest", "{", "x", BCON_INT32(-2), "calibrated", BCON_BOOL(false), "}", "list", "[", "{", "p",
                           BCON_INT32(1), "}", "{", "p", BCON_INT32(2), "}", "]");
    return doc;
}

void write_file(const std::string& path, int count, size_t chunk_bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A failed ASSERT returns from this helper, not from the test that called it.
    ASSERT_NE(file, nullptr);
    mcap_writer writer(file, chunk_bytes);
    bson_t* first = sample(0);
    // One schema serves all messages: the copies differ in the value of "i" but not in keys or
    // types.
    const uint16_t schema = writer.add_schema("t", "jsonschema", json_schema_of(first));
    bson_destroy(first);
    const uint16_t a = writer.add_channel(schema, "robot/a", "json", {{"droppable", "true"}});
    const uint16_t b = writer.add_channel(schema, "robot/b", "json", {});
    for (int i = 0; i < count; ++i) {
        bson_t* doc = sample(i);
        // Even numbers go to robot/a and odd ones to robot/b: i = 3 lands on robot/b with log time
        // 1003 and publish time 7.
        writer.add_message(i % 2 ? b : a, 1000 + i, 7, json_of(doc));
        bson_destroy(doc);
    }
    ASSERT_TRUE(writer.close());
    std::fclose(file);
}

TEST(Mcap, DocumentsComeBackWithTheirTypesInOrder) {
    // The sizes run from far below one message to far above all 25 together, so the order must not
    // depend on how messages fall into chunks.
    for (size_t chunk_bytes : {size_t{1}, size_t{300}, size_t{1} << 20}) {
        temp_file f;
        write_file(f.path, 25, chunk_bytes);
        ASSERT_TRUE(is_mcap_file(f.path));
        std::string error;
        auto messages = read_mcap(f.path, &error);
        ASSERT_TRUE(messages) << error;
        ASSERT_EQ(messages->size(), 25u);
        for (int i = 0; i < 25; ++i) {
            const mcap_message& m = (*messages)[i];
            EXPECT_EQ(m.topic, i % 2 ? "robot/b" : "robot/a");
            EXPECT_EQ(m.log_time, 1000u + i);
            EXPECT_EQ(m.publish_time, 7u);
            bson_t* back = bson_of(m.data, m.schema);
            bson_t* original = sample(i);
            ASSERT_NE(back, nullptr);
            char* json = bson_as_canonical_extended_json(back, nullptr);
            // bson_equal compares the raw bytes, so a changed element type or key order fails even
            // where the values look alike.
            EXPECT_TRUE(bson_equal(back, original)) << "chunk " << chunk_bytes << ": " << json;
            bson_free(json);
            bson_destroy(back);
            bson_destroy(original);
        }
        EXPECT_EQ((*messages)[0].metadata.at("droppable"), "true");
    }
}

// Readers check chunks and the summary with zlib's CRC-32, also when it is taken in pieces.
TEST(Mcap, CrcIsZlibsAndContinuesAcrossPieces) {
    // 0xCBF43926 is the standard CRC-32 check value of these nine digits. Taking four digits and
    // then five, with the first result passed on, must give the same.
    const std::string digits = "123456789";
    EXPECT_EQ(crc32_update(0, digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(crc32_update(crc32_update(0, digits.data(), 4), digits.data() + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, digits.data(), 0), 0u);
}

TEST(Mcap, DamagedFilesAreRefusedWithAReason) {
    temp_file good;
    write_file(good.path, 3, 1 << 20);
    const std::string bytes = good.bytes();
    // The first chunk record: walk the records after the magic.
    size_t chunk = 8;
    // A record is one opcode byte, eight length bytes and the content, so the next one starts 9 +
    // length further on.
    while (chunk < bytes.size() && bytes[chunk] != static_cast<char>(mcap::op::Chunk)) {
        mcap::field_reader length(reinterpret_cast<const uint8_t*>(bytes.data()) + chunk + 1, 8);
        chunk += 9 + length.u64();
    }
    ASSERT_LT(chunk, bytes.size());
    // The chunk's compression string follows opcode, length, times, size and CRC.
    const size_t compression = chunk + 1 + 8 + 8 + 8 + 8 + 4;
    std::string compressed = bytes;
    // The empty compression name becomes "zstd": its length prefix goes from 0 to 4 and four bytes
    // are inserted. The string needs an explicit size because it contains zero bytes.
    compressed.replace(compression, 4, std::string("\x04\0\0\0", 4));
    compressed.insert(compression + 4, "zstd");
    mcap::field_reader old_length(reinterpret_cast<const uint8_t*>(bytes.data()) + chunk + 1, 8);
    mcap::record_builder new_length;
    // The chunk grew by those four bytes, so its own length must grow too, or the record borders
    // would be wrong before the name is looked at.
    new_length.u64(old_length.u64() + 4);
    compressed.replace(chunk + 1, 8, new_length.content());
    std::string bad_crc = bytes;
    // Skips the empty name's prefix (4) and the length of the records (8), then changes a byte 20
    // into them; the stored CRC stays as it was.
    bad_crc[compression + 4 + 8 + 20] ^= 0x55;
    // The cut file keeps 20 bytes of the chunk record: 9 of opcode and length, then 11 of content,
    // fewer than the length announces.
    const struct {
        const char* name;
        std::string data;
        const char* error;
    } cases[] = {
        {"not MCAP", "hello, this is text", "not an MCAP file"},
        {"cut in a record", bytes.substr(0, chunk + 20), "runs past the end"},
        {"compressed chunks", compressed, "compressed (zstd)"},
        {"a chunk with a wrong CRC", bad_crc, "CRC does not match"},
    };
    for (const auto& c : cases) {
        temp_file f;
        f.write(c.data);
        std::string error;
        EXPECT_FALSE(read_mcap(f.path, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Mcap, SchemaNamesEveryKeyWithItsTypes) {
    bson_t* doc = sample(1);
    const std::string schema = json_schema_of(doc);
    bson_destroy(doc);
    // The pieces are matched as exact text, spacing included. "l" holds 5 but must stay a long,
    // and the two list elements of equal shape share one "items" entry.
    for (
        const char* part :
        {R"("l" : { "type" : "integer", "bsonType" : "long" })",
         R"("whole" : { "type" : "number", "bsonType" : "double" })",
         R"("items" : { "type" : "object", "bsonType" : "object", "properties" : { "p" : { "type" : "integer", "bsonType" : "int" } } })"})
        EXPECT_NE(schema.find(part), std::string::npos) << part << " in " << schema;
}

} // namespace
