#pragma once
// torbank reports each command it refuses on "torbank/command_errors" (and pellar-estop each
// reset it refuses):
// { "topic", "error", "sender": origin id (int32 bit pattern), "stamp": { "seconds",
// "microseconds" } }. A publication on one of torbank's command topics goes through here so
// the tool can tell whether its own documents were refused.

#include <vantel/vantel.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantel_tool {

class command_reports {
public:
    explicit command_reports(std::string topic);
    // Whether the topic is one torbank takes commands on (reports are only expected there).
    bool expected() const { return _expected; }
    // Before joining: listens for reports and sees the tool's own packets on the topic.
    void attach(vantel::node& node);
    // Publishes, remembering the packet's sender and stamp.
    void publish(vantel::publisher& publisher, const vantel::bson& document);
    bool all_refused() const { return !_sent.empty() && _refusals.size() >= _sent.size(); }
    const std::vector<std::string>& refusals() const { return _refusals; }
    // Prints each refusal on standard error; true when there was one.
    bool print_refusals() const;

private:
    struct sent_packet {
        int32_t sender;
        int32_t seconds;
        int32_t microseconds;
    };
    void on_report(const vantel::bson& report);

    std::string _topic;
    bool _expected;
    bool _publishing = false;
    std::vector<sent_packet> _sent;
    std::vector<std::string> _refusals;
    std::vector<std::shared_ptr<vantel::subscriber>> _subscribers;
};

} // namespace vantel_tool
