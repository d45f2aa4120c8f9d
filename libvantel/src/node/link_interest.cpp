#include "node/link_interest.hpp"

#include <vantel/topic.hpp>

namespace vantel {

void link_interest::add(const node_info& record) {
    for (const std::string& t : record.in_topics) ++_topics[t];
    ++_nodes;
}

void link_interest::remove(const node_info& record) {
    for (const std::string& t : record.in_topics) {
        auto entry = _topics.find(t);
        if (entry == _topics.end()) continue;
        if (--entry->second == 0) _topics.erase(entry);
    }
    if (_nodes > 0) --_nodes;
}

uint32_t link_interest::count(const std::string& topic) const {
    auto entry = _topics.find(topic);
    return entry == _topics.end() ? 0 : entry->second;
}

bool link_interest::wants(const std::string& topic) const {
    return _topics.count(topic) != 0 || _topics.count(topic::any.name) != 0;
}

} // namespace vantel
