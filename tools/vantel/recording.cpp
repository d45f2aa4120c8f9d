#include "recording.hpp"

namespace vantel_tool {

bson_t* make_record(double time, const std::string& topic, const bson_t* packet) {
    bson_t* record = bson_new();
    BSON_APPEND_DOUBLE(record, "time", time);
    bson_append_utf8(record, "topic", -1, topic.data(), static_cast<int>(topic.size()));
    BSON_APPEND_DOCUMENT(record, "packet", packet);
    return record;
}

std::string packet_topic(const bson_t* packet) {
    bson_iter_t it;
    if (bson_iter_init(&it, packet) && bson_iter_find_descendant(&it, "meta.topic", &it) &&
        BSON_ITER_HOLDS_UTF8(&it)) {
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
    if (!bson_iter_init_find(&it, record, "packet") || !BSON_ITER_HOLDS_DOCUMENT(&it)) return std::nullopt;
    bson_iter_t packet_it;
    if (bson_iter_recurse(&it, &packet_it) && bson_iter_find(&packet_it, "msg") && BSON_ITER_HOLDS_DOCUMENT(&packet_it))
        bson_iter_document(&packet_it, &out.msg_length, &out.msg_data);
    bson_iter_t flag;
    if (bson_iter_init(&flag, record) && bson_iter_find_descendant(&flag, "packet.meta.droppable", &flag) &&
        BSON_ITER_HOLDS_BOOL(&flag))
        out.droppable = bson_iter_bool(&flag);
    return out;
}

} // namespace vantel_tool
