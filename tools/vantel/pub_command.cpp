#include "commands.hpp"

#include <cstdio>
#include <cstring>

namespace vantel_tool {

namespace {

bson_t* parse_json(const std::string& text) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()),
                                     static_cast<ssize_t>(text.size()), &error);
    if (doc == nullptr) throw usage_error(std::string("invalid JSON document: ") + error.message);
    return doc;
}

} // namespace

int run_pub(const std::vector<std::string>& words) {
    arguments args(words, {});
    args.only({"--rate", "--count"});
    if (args.positional().size() != 2) throw usage_error("pub needs a TOPIC and a JSON document");
    const double count = args.number("--count", 1);
    const double rate = args.number("--rate", 10);
    vantel::bson document(parse_json(args.positional()[1]), true);

    auto node = join_gateway("vantel-pub");
    if (!node) return exit_no_gateway;
    auto publisher = node->advertise(args.positional()[0]);
    // Nothing leaves this process before a remote subscription for the topic is known.
    if (!wait_for_subscribers(*publisher, std::chrono::seconds(2)))
        std::fprintf(stderr, "vantel pub: no subscriber for %s; publishing anyway\n", args.positional()[0].c_str());
    const auto period = std::chrono::microseconds(static_cast<long>(1e6 / rate));
    for (double sent = 0; sent < count && !vantel::should_exit(); ++sent) {
        if (sent > 0) spin_for(std::chrono::duration_cast<std::chrono::milliseconds>(period));
        (void)publisher->publish(document);
        (void)vantel::spinner::spin_once();
    }
    flush(*node, std::chrono::seconds(2));
    return 0;
}

} // namespace vantel_tool
