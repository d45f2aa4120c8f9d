/*
 * Finds out whether torbank refused documents this tool published. attach subscribes to the report
 * topic and to the command topic itself; publish raises _publishing while the packet goes out, so
 * the local subscriber can record its sender and stamp in _sent. on_report later matches incoming
 * reports against those records and keeps the error texts. attach has to come before publish, or
 * nothing is recorded and no report can match.
 */
#include "command_reports.hpp"

#include <torbank/command_contract.hpp>

#include <cstdio>

namespace vantel_tool {

namespace {

const char* const reports_topic = "torbank/command_errors";

bool is_torbank_command_topic(const std::string& topic) { return torbank_contract::find_command(topic.c_str()); }

// path may be dotted, as in meta.stamp.seconds. Only an exact int32 counts: an int64 is treated
// like a missing field, and out is left untouched.
bool int32_at(const bson_t* doc, const char* path, int32_t* out) {
    bson_iter_t it;
    if (doc == nullptr || !bson_iter_init(&it, doc) || !bson_iter_find_descendant(&it, path, &it)
        || !BSON_ITER_HOLDS_INT32(&it))
        return false;
    *out = bson_iter_int32(&it);
    return true;
}

// Looks up a top-level key only, with no dotted path.
bool utf8_at(const bson_t* doc, const char* key, std::string* out) {
    bson_iter_t it;
    if (doc == nullptr || !bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return false;
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    out->assign(text, length);
    return true;
}

} // namespace

// _expected reads the member, not the parameter, which has been moved from by then. This relies on
// _topic being declared before _expected.
command_reports::command_reports(std::string topic)
    : _topic(std::move(topic)), _expected(is_torbank_command_topic(_topic)) {}

// Both callbacks capture this, so the object must stay at its address while the subscriptions can
// still fire. For a topic torbank takes no commands on, nothing is subscribed.
void command_reports::attach(vantel::node& node) {
    if (!_expected) return;
    _subscribers.push_back(node.subscribe(
        reports_topic, [this](const vantel::bson& report, void*) { on_report(report); }, nullptr));
    // Local subscribers run inside publish(): what arrives then is the tool's own packet,
    // with the origin id and stamp torbank will quote.
    auto own = node.subscribe(
        _topic,
        [this](const vantel::bson& packet, void*) {
            sent_packet p{};
            // Without _publishing, packets from other nodes on the same topic would be recorded as
            // the tool's own.
            if (_publishing && int32_at(packet.raw(), "meta.origin_id", &p.sender)
                && int32_at(packet.raw(), "meta.stamp.seconds", &p.seconds)
                && int32_at(packet.raw(), "meta.stamp.microseconds", &p.microseconds))
                _sent.push_back(p);
        },
        nullptr);
    own->set_send_packed(true);
    _subscribers.push_back(own);
}

void command_reports::publish(vantel::publisher& publisher, const vantel::bson& document) {
    _publishing = true;
    (void)publisher.publish(document);
    _publishing = false;
}

void command_reports::on_report(const vantel::bson& report) {
    std::string topic, error;
    sent_packet p{};
    // A report for another topic, or one lacking a field, is ignored.
    if (!utf8_at(report.raw(), "topic", &topic) || topic != _topic || !utf8_at(report.raw(), "error", &error)
        || !int32_at(report.raw(), "sender", &p.sender) || !int32_at(report.raw(), "stamp.seconds", &p.seconds)
        || !int32_at(report.raw(), "stamp.microseconds", &p.microseconds))
        return;
    // Sender and both stamp parts must agree, so refusals of other nodes' commands are passed
    // over. A report adds at most one refusal. The record stays in _sent, because all_refused
    // compares the two counts: with two documents sent and one refused, 1 is less than 2 and it is
    // false.
    for (const sent_packet& s : _sent)
        if (s.sender == p.sender && s.seconds == p.seconds && s.microseconds == p.microseconds) {
            _refusals.push_back(error);
            return;
        }
}

bool command_reports::print_refusals() const {
    for (const std::string& r : _refusals)
        std::fprintf(stderr, "vantel pub: torbank refused the command: %s\n", r.c_str());
    return !_refusals.empty();
}

} // namespace vantel_tool
