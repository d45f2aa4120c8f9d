/*
 * Builds, reads and loads the records that recordings are made of. make_record wraps a packet with
 * its time and topic, and read_record takes that apart again without copying the payload.
 * load_recording passes MCAP files to load_mcap and otherwise walks the BSON documents by their
 * length prefix, checking each with read_record before keeping it. One bad record rejects the
 * whole file, so callers never get a partial list.
 */
#include "recording.hpp"

#include "mcap_reader.hpp"
#include "mcap_recording.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vantel_tool {

bson_t* make_record(double time, const std::string& topic, const bson_t* packet) {
    bson_t* record = bson_new();
    BSON_APPEND_DOUBLE(record, "time", time);
    // The -1 lets libbson measure the key; the topic's own length is given, so its bytes are not
    // cut at a zero.
    bson_append_utf8(record, "topic", -1, topic.data(), static_cast<int>(topic.size()));
    BSON_APPEND_DOCUMENT(record, "packet", packet);
    return record;
}

// Gives an empty string both when the topic is missing and when it is not a string.
std::string packet_topic(const bson_t* packet) {
    bson_iter_t it;
    if (bson_iter_init(&it, packet) && bson_iter_find_descendant(&it, "meta.topic", &it) && BSON_ITER_HOLDS_UTF8(&it)) {
        uint32_t length = 0;
        const char* text = bson_iter_utf8(&it, &length);
        return std::string(text, length);
    }
    return "";
}

std::optional<recorded_packet> read_record(const bson_t* record) {
    recorded_packet out;
    bson_iter_t it;
    if (!bson_iter_init_find(&it, record, "time") || !BSON_ITER_HOLDS_DOUBLE(&it)) return std::nullopt;
    out.time = bson_iter_double(&it);
    if (!bson_iter_init_find(&it, record, "topic") || !BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
    uint32_t length = 0;
    const char* topic = bson_iter_utf8(&it, &length);
    out.topic.assign(topic, length);
    // The packet is required, but its parts are not: without a "msg" document msg_data stays null,
    // and without a boolean flag droppable stays false.
    if (!bson_iter_init_find(&it, record, "packet") || !BSON_ITER_HOLDS_DOCUMENT(&it)) return std::nullopt;
    bson_iter_t packet_it;
    // The pointer set here leads into the record's own buffer, so it is valid only while that
    // document lives unchanged.
    if (bson_iter_recurse(&it, &packet_it) && bson_iter_find(&packet_it, "msg") && BSON_ITER_HOLDS_DOCUMENT(&packet_it))
        bson_iter_document(&packet_it, &out.msg_length, &out.msg_data);
    bson_iter_t flag;
    if (bson_iter_init(&flag, record) && bson_iter_find_descendant(&flag, "packet.meta.droppable", &flag)
        && BSON_ITER_HOLDS_BOOL(&flag))
        out.droppable = bson_iter_bool(&flag);
    return out;
}

} // namespace vantel_tool

namespace vantel_tool {

namespace {

// Larger than any packet the bus carries; a length beyond it means the bytes are no record.
constexpr uint32_t largest_record = 64u * 1024 * 1024;

uint32_t little_endian(const uint8_t* b) {
    // Each byte is widened to unsigned before the shift, as a high byte of 128 or more would
    // overflow a signed int. The bytes 22, 1, 0, 0 give 278.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Why the record after `whole` records cannot be used.
std::string defect(const std::string& path, size_t whole, const std::string& what) {
    // With no good record before it, the file is taken to be something else; after at least one,
    // it counts as a damaged or shortened recording.
    if (whole == 0) return path + " is not a vantel recording (" + what + ")";
    return path + " is " + what + " after " + std::to_string(whole) + " packets";
}

} // namespace

std::optional<std::vector<vantel::bson>> load_recording(const std::string& path, std::string* error) {
    if (is_mcap_file(path)) return load_mcap(path, error);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<vantel::bson> records;
    std::vector<uint8_t> bytes;
    for (;;) {
        uint8_t head[4];
        const size_t got = std::fread(head, 1, sizeof head, file.get());
        // The end of the file is proper only between records, with not one byte read. An empty
        // file thus yields an empty list, not an error.
        if (got == 0 && std::feof(file.get())) return records;
        if (got < sizeof head) {
            *error = defect(path, records.size(), "cut short");
            return std::nullopt;
        }
        const uint32_t length = little_endian(head);
        // A BSON length counts itself and the closing zero byte, so 5 is the smallest possible.
        // Testing the upper limit here keeps a garbage length from causing a huge allocation.
        if (length < 5 || length > largest_record) {
            *error = defect(path, records.size(), records.empty() ? "no BSON document at its start" : "damaged");
            return std::nullopt;
        }
        bytes.resize(length);
        // The four length bytes are already consumed but belong to the document, so they go back
        // in front. For a length of 22, 18 bytes remain to be read.
        std::memcpy(bytes.data(), head, sizeof head);
        if (std::fread(bytes.data() + sizeof head, 1, length - sizeof head, file.get()) != length - sizeof head) {
            *error = defect(path, records.size(), "cut short");
            return std::nullopt;
        }
        // libbson copies the bytes here, which lets the next round reuse the buffer.
        bson_t* record = bson_new_from_data(bytes.data(), length);
        if (record == nullptr || !bson_validate(record, BSON_VALIDATE_NONE, nullptr) || !read_record(record)) {
            if (record != nullptr) bson_destroy(record);
            *error =
                defect(path, records.size(), records.empty() ? "its first document is no recorded packet" : "damaged");
            return std::nullopt;
        }
        // From here the list owns the document; the failure branch above has to destroy it by
        // hand.
        records.emplace_back(record, true);
    }
}

} // namespace vantel_tool
