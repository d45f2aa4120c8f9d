/*
 * Matches topic names against patterns and turns the matches into subscriptions. attach subscribes
 * plain names at once and, for patterns, listens for node records, whose published topics are only
 * queued. update later filters that queue and subscribes the matches, so a pattern yields nothing
 * until the caller runs it. Both paths meet in subscribe, which keeps one subscription per topic.
 */
#include "topic_watch.hpp"

#include "node_records.hpp"

#include <fnmatch.h>

namespace vantel_tool {

namespace {

// Empty levels are kept: "/a" gives "" and "a", and an empty topic gives one empty level, so the
// result is never empty.
std::vector<std::string> levels(const std::string& topic) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t slash; (slash = topic.find('/', start)) != std::string::npos; start = slash + 1)
        out.push_back(topic.substr(start, slash - start));
    out.push_back(topic.substr(start));
    return out;
}

// MQTT's form: "+" is one whole level, a last "#" the level before it and all below; other
// levels are shell wildcards within their level.
bool matches_levels(const std::string& pattern, const std::string& topic) {
    const std::vector<std::string> want = levels(pattern), have = levels(topic);
    for (size_t i = 0; i < want.size(); ++i) {
        // Tested before the topic's length, so "robot/#" also matches "robot" itself.
        if (want[i] == "#" && i + 1 == want.size()) return true;
        if (i >= have.size()) return false;
        if (want[i] != "+" && fnmatch(want[i].c_str(), have[i].c_str(), 0) != 0) return false;
    }
    // Refuses topics with levels left over: "robot/+" does not match "robot/arm/state".
    return want.size() == have.size();
}

bool has_mqtt_wildcard(const std::string& pattern) {
    for (const std::string& level : levels(pattern))
        if (level == "+" || level == "#") return true;
    return false;
}

} // namespace

bool is_pattern(const std::string& topic) {
    return topic.find_first_of("*?[") != std::string::npos || has_mqtt_wildcard(topic);
}

bool matches(const std::string& pattern, const std::string& topic) {
    if (!is_pattern(pattern)) return pattern == topic;
    // With a "+" or "#" level present, "*" stays within its own level; without one, fnmatch gets
    // the whole name and its "*" crosses "/".
    if (has_mqtt_wildcard(pattern)) return matches_levels(pattern, topic);
    return fnmatch(pattern.c_str(), topic.c_str(), 0) == 0;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& topic) {
    for (const auto& p : patterns)
        if (matches(p, topic)) return true;
    return false;
}

topic_watch::topic_watch(std::vector<std::string> patterns, bool packed, handler on_document)
    : _patterns(std::move(patterns)), _packed(packed), _on_document(std::move(on_document)) {}

void topic_watch::attach(vantel::node& node) {
    bool any_pattern = false;
    for (const auto& p : _patterns) {
        if (is_pattern(p))
            any_pattern = true;
        else
            subscribe(node, p);
    }
    if (!any_pattern) return;
    // The callback holds `this`, so the object must stay in place while the subscription can
    // deliver.
    _subscribers.push_back(node.subscribe(
        "!",
        [this](const vantel::bson& msg, void*) {
            if (auto record = read_node_record(msg.raw()))
                for (const auto& t : record->out_topics) _announced.push_back(t);
        },
        nullptr));
}

void topic_watch::update(vantel::node& node) {
    std::vector<std::string> announced;
    // Emptied before the loop, so an announcement is handled once and later ones queue for the
    // next call.
    announced.swap(_announced);
    for (const auto& t : announced)
        if (t != "!" && matches_any(_patterns, t)) subscribe(node, t);
}

void topic_watch::subscribe(vantel::node& node, const std::string& topic) {
    // Several nodes may announce the same topic; without this its documents would be handed on
    // once per subscription.
    if (!_subscribed.insert(topic).second) return;
    auto sub = node.subscribe(
        topic, [this, topic](const vantel::bson& document, void*) { _on_document(topic, document); }, nullptr);
    sub->set_send_packed(_packed);
    _subscribers.push_back(sub);
}

} // namespace vantel_tool
