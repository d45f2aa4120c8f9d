// Publishes one document to a subscriber of the same process, without a gateway.
#include <vantel/vantel.hpp>

#include <cstdio>

int main() {
    auto node = vantel::node::create_node("consumer");
    int received = 0;
    auto sub = node->subscribe(
        "/hello", [&](const vantel::bson&, void*) { ++received; }, nullptr);
    auto pub = node->advertise("/hello");
    bson_t* doc = bson_new();
    BSON_APPEND_INT32(doc, "x", 1);
    (void)pub->publish(vantel::bson(doc, true));
    std::printf("received %d\n", received);
    return received == 1 ? 0 : 1;
}
