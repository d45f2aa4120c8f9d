/*
 * Converts between bus packets and MCAP messages in both directions. Recording takes a packet's
 * document, opens a channel for its topic on first sight and writes the document as JSON. Loading
 * turns each message back into a packet and wraps it in a record whose time counts from the first
 * message. Of the packet's meta, only the droppable flag is put back into the rebuilt packet.
 */
#include "mcap_recording.hpp"
#include "mcap_json.hpp"
#include "mcap_reader.hpp"
#include "recording.hpp"

#include <chrono>

namespace vantel_tool {

namespace {

// Gives 0 when the path is absent or holds another type, so a packet without a stamp gets a
// publish time of 0.
int32_t int32_at(const bson_t* doc, const char* path) {
    bson_iter_t it;
    return bson_iter_init(&it, doc) && bson_iter_find_descendant(&it, path, &it) && BSON_ITER_HOLDS_INT32(&it)
        ? bson_iter_int32(&it)
        : 0;
}

uint64_t now_nanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

} // namespace

void mcap_recording::add(const bson_t* packet) {
    bson_iter_t it;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    // A packet without a "msg" document is left out of the file without an error.
    if (!bson_iter_init_find(&it, packet, "msg") || !BSON_ITER_HOLDS_DOCUMENT(&it)) return;
    bson_iter_document(&it, &length, &data);
    bson_t msg;
    if (!bson_init_static(&msg, data, length)) return;

    const std::string topic = packet_topic(packet);
    auto channel = _channels.find(topic);
    if (channel == _channels.end()) {
        bool droppable = false;
        if (bson_iter_init(&it, packet) && bson_iter_find_descendant(&it, "meta.droppable", &it)
            && BSON_ITER_HOLDS_BOOL(&it))
            droppable = bson_iter_bool(&it);
        // The channel needs the schema's id and the message the channel's, hence the order. Schema
        // and droppable flag are fixed by the topic's first packet.
        const uint16_t schema = _writer.add_schema(topic, "jsonschema", json_schema_of(&msg));
        const uint16_t id = _writer.add_channel(schema, topic, "json", {{"droppable", droppable ? "true" : "false"}});
        channel = _channels.emplace(topic, id).first;
    }
    // Going through uint32_t stops a negative value from being sign-extended: -1 counts as
    // 4294967295 seconds. Widening before the multiplication prevents overflow; 5 s and 250 us
    // give 5000250000 ns.
    const uint64_t stamp =
        static_cast<uint64_t>(static_cast<uint32_t>(int32_at(packet, "meta.stamp.seconds"))) * 1000000000u
        + static_cast<uint64_t>(static_cast<uint32_t>(int32_at(packet, "meta.stamp.microseconds"))) * 1000u;
    // The log time is the moment of recording and the publish time is the packet's own stamp;
    // playback follows the log time.
    _writer.add_message(channel->second, now_nanoseconds(), stamp, json_of(&msg));
}

std::optional<std::vector<vantel::bson>> load_mcap(const std::string& path, std::string* error) {
    std::string why;
    const auto messages = read_mcap(path, &why);
    if (!messages) {
        *error = "cannot play " + path + ": " + why;
        return std::nullopt;
    }
    std::vector<vantel::bson> records;
    for (size_t i = 0; i < messages->size(); ++i) {
        const mcap_message& m = (*messages)[i];
        bson_t* msg = bson_of(m.data, m.schema);
        if (msg == nullptr) {
            *error = path + ": message " + std::to_string(i + 1) + " is not a JSON object";
            return std::nullopt;
        }
        bson_t packet, meta;
        bson_init(&packet);
        BSON_APPEND_DOCUMENT_BEGIN(&packet, "meta", &meta);
        const auto droppable = m.metadata.find("droppable");
        BSON_APPEND_BOOL(&meta, "droppable", droppable != m.metadata.end() && droppable->second == "true");
        bson_append_document_end(&packet, &meta);
        BSON_APPEND_DOCUMENT(&packet, "msg", msg);
        // The messages are sorted, so the unsigned difference cannot wrap. Log times of 1000000000
        // and 1250000000 ns give 0 and 0.25 s.
        const double time = static_cast<double>(m.log_time - messages->front().log_time) / 1e9;
        records.emplace_back(make_record(time, m.topic, &packet), true);
        bson_destroy(&packet);
        bson_destroy(msg);
    }
    return records;
}

} // namespace vantel_tool
