// vantel_pub: publishes {"value": "test<N>"} on "/test" every 100 ms until SIGINT.
#include <vantel/local_gateway.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>

#include <bson/bson.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

// Each round publishes one document, then serves the spinner until the next is due. Both loops
// test should_exit(), so a signal need not wait out the interval.
int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::shared_ptr<vantel::node> node = vantel::node::create_node("node");
    const vantel::void_result joined = vantel::join_local_gateway(*node);
    if (joined.failure()) {
        // An EINVAL failure is printed in its own words, any other with one fixed text.
        std::fprintf(stderr, "%s\n",
                     joined.code() == EINVAL ? joined.message().c_str() : "Could not connect to the vantel gateway");
        return 1;
    }
    std::shared_ptr<vantel::publisher> publisher = node->advertise("/test");
    // Only the latest counter matters to a slow reader.
    publisher->set_droppable(true);
    vantel::register_signal_handlers();
    // Being unsigned, the counter goes on from 0 after 4294967295.
    for (uint32_t counter = 0; !vantel::should_exit(); ++counter) {
        const std::string value = "test" + std::to_string(counter);
        bson_t* doc = bson_new();
        bson_append_utf8(doc, "value", -1, value.c_str(), static_cast<int>(value.size()));
        (void)publisher->publish(vantel::bson(doc, true));
        std::printf("published test%u\n", counter);
        // Whatever arrives until the next publication is handled as it comes.
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        // The wait may end early when work arrives, so the time left is worked out afresh each
        // pass: woken after 30 ms, it waits for the other 70.
        for (auto now = std::chrono::steady_clock::now(); now < next && !vantel::should_exit();
             now = std::chrono::steady_clock::now()) {
            (void)vantel::spinner::spin_once();
            (void)vantel::spinner::wait_for_work(std::chrono::duration_cast<std::chrono::microseconds>(next - now));
        }
    }
    return 0;
}
