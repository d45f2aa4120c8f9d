#pragma once
// Sends documents on one topic. Made by node::advertise; a husk once its node stops.

#include <vantel/bson.hpp>
#include <vantel/result.hpp>

#include <cstdint>

namespace vantel {

class publisher {
public:
    // How many subscriptions remote nodes have announced for the topic (local ones not counted).
    virtual uint32_t subscriber_count() = 0;
    virtual bool is_droppable() = 0;
    // A droppable packet may be dropped while an older one of its topic still waits in a queue.
    virtual void set_droppable(bool droppable) = 0;
    // Fails with "Husk" after the node stopped. Local subscribers run inside this call.
    virtual void_result publish(const bson& document) = 0;

protected:
    ~publisher() = default;
};

} // namespace vantel
