#pragma once
// Subscribes to topics given by name or by pattern. A pattern is shell wildcards ("robot/*",
// "*", where "*" also spans "/") or MQTT's ("robot/+" one level, "robot/#" all below); it is matched against the topics that nodes announce
// they publish, as their records arrive on "!"; plain names are subscribed at once.

#include <vantel/vantel.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vantel_tool {

bool is_pattern(const std::string& topic);
// Whether `topic` is matched by `pattern` (a plain name matches only itself).
bool matches(const std::string& pattern, const std::string& topic);
bool matches_any(const std::vector<std::string>& patterns, const std::string& topic);

class topic_watch {
public:
    // Called with the topic and the document (the whole packet when `packed`).
    using handler = std::function<void(const std::string& topic, const vantel::bson& document)>;

    topic_watch(std::vector<std::string> patterns, bool packed, handler on_document);
    // Subscribes the plain names and, when there are patterns, listens on "!"; call before
    // the node joins so nothing announced early is missed.
    void attach(vantel::node& node);
    // Subscribes the matching topics announced since the last call. Call between spins
    // (subscribing from inside a delivery is avoided).
    void update(vantel::node& node);
    const std::set<std::string>& topics() const { return _subscribed; }

private:
    void subscribe(vantel::node& node, const std::string& topic);

    std::vector<std::string> _patterns;
    bool _packed;
    handler _on_document;
    std::set<std::string> _subscribed;
    std::vector<std::string> _announced;
    std::vector<std::shared_ptr<vantel::subscriber>> _subscribers;
};

} // namespace vantel_tool
