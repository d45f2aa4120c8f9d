// The queue kept while the broker is away: order, and which message makes room.

#include <outbox.hpp>

#include <gtest/gtest.h>

namespace {

using vantel_mqtt::message;

message m(const std::string& name, bool droppable) {
    message out;
    out.topic = name;
    out.droppable = droppable;
    return out;
}

std::string drain(vantel_mqtt::outbox& box) {
    std::string order;
    while (auto next = box.pop()) order += next->topic;
    return order;
}

TEST(outbox, keeps_order_and_drops_the_oldest_droppable_first) {
    vantel_mqtt::outbox box(3);
    box.push(m("a", false));
    box.push(m("b", true));
    box.push(m("c", true));
    box.push(m("d", false)); // b goes
    box.push(m("e", false)); // c goes
    box.push(m("f", true));  // a goes: nothing droppable left but f itself, which is not queued yet
    const auto drops = box.take_drops();
    EXPECT_EQ(drops.droppable, 2u);
    EXPECT_EQ(drops.other, 1u);
    EXPECT_EQ(drain(box), "def");
    EXPECT_EQ(box.take_drops().droppable, 0u);
}

TEST(outbox, a_message_put_back_comes_first) {
    vantel_mqtt::outbox box(10);
    box.push(m("a", true));
    box.push(m("b", false));
    auto first = box.pop();
    box.push(m("c", true));
    box.push_front(std::move(*first));
    EXPECT_EQ(drain(box), "abc");
}

} // namespace
