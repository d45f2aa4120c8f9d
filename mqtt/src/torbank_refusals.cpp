/*
 * Matches torbank's error reports to commands sent from here. attach() subscribes to the reports
 * and to each known command topic. When publish() sends a command, the bus hands the packet to the
 * local subscriber before the call returns, and that callback stores the packet's origin id.
 * on_report() compares each report's sender with the stored id and calls the refusal handler only
 * on a match, so reports arriving before an id is learned are ignored.
 */
#include "torbank_refusals.hpp"

#include <torbank/command_contract.hpp>
#include <torbank/state_keys.hpp>

namespace vantel_mqtt {

namespace {

namespace keys = torbank_keys;

// The path may be dotted to reach into subdocuments, as "meta.origin_id" does. Only a BSON int32
// counts: an int64 or double gives false and leaves `out` as it was.
bool int32_at(const bson_t* doc, const char* path, int32_t& out) {
    bson_iter_t it, found;
    if (doc == nullptr || !bson_iter_init(&it, doc) || !bson_iter_find_descendant(&it, path, &found)
        || !BSON_ITER_HOLDS_INT32(&found))
        return false;
    out = bson_iter_int32(&found);
    return true;
}

bool utf8_at(const bson_t* doc, const char* key, std::string& out) {
    bson_iter_t it;
    if (doc == nullptr || !bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return false;
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    out.assign(text, length);
    return true;
}

} // namespace

void torbank_refusals::attach(vantel::node& node, const std::vector<std::string>& command_topics) {
    _subscribers.push_back(node.subscribe(
        keys::topic::CommandErrors, [this](const vantel::bson& report, void*) { on_report(report); }, nullptr));
    for (const std::string& topic : command_topics) {
        if (!torbank_contract::find_command(topic.c_str())) continue;
        // Local subscribers run inside publish(): what arrives then is this node's own packet.
        auto own = node.subscribe(
            topic,
            [this](const vantel::bson& packet, void*) {
                int32_t id = 0;
                // Outside publish() the packet may come from another node, so its id is not taken.
                if (_publishing && int32_at(packet.raw(), "meta.origin_id", id)) _own_id = id;
            },
            nullptr);
        own->set_send_packed(true);
        _subscribers.push_back(own);
    }
}

vantel::void_result torbank_refusals::publish(vantel::publisher& publisher, const vantel::bson& command) {
    _publishing = true;
    vantel::void_result sent = publisher.publish(command);
    _publishing = false;
    return sent;
}

void torbank_refusals::on_report(const vantel::bson& report) {
    std::string topic, error;
    int32_t sender = 0;
    // The test for an id comes first because *_own_id may only be read once one is stored.
    if (!_own_id || !int32_at(report.raw(), keys::command_error::Sender, sender) || sender != *_own_id
        || !utf8_at(report.raw(), keys::command_error::Topic, topic)
        || !utf8_at(report.raw(), keys::command_error::Error, error))
        return;
    _on_refusal(topic, error);
}

} // namespace vantel_mqtt
