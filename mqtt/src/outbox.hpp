#pragma once
// The MQTT messages waiting for the broker, in the order they were queued, at most `limit`
// of them. When full, the oldest droppable message makes room, else the oldest of all.
// Not locked: its owner serialises access.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vantel_mqtt {

struct message {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    bool droppable = false;
};

class outbox {
public:
    explicit outbox(size_t limit) : _limit(limit) {}
    void push(message m);
    // The oldest message; empty when none waits.
    std::optional<message> pop();
    // Puts back a message just popped, ahead of the rest.
    void push_front(message m);
    size_t size() const { return _droppable.size() + _kept.size(); }
    // Messages dropped since the last call, by kind.
    struct drops {
        uint64_t droppable = 0;
        uint64_t other = 0;
    };
    drops take_drops();

private:
    struct entry {
        uint64_t seq;
        message m;
    };
    std::deque<entry>& queue_of(const message& m) { return m.droppable ? _droppable : _kept; }

    size_t _limit;
    uint64_t _next_seq = uint64_t(1) << 62; // room below for push_front
    std::deque<entry> _droppable;
    std::deque<entry> _kept;
    drops _drops;
};

} // namespace vantel_mqtt
