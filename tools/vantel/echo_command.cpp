#include "commands.hpp"
#include "topic_watch.hpp"

#include <json/document_json.hpp>

#include <cstdio>

namespace vantel_tool {

using vantel_json::string_json;
using vantel_json::to_json;
using vantel_json::value_json;

namespace {

struct echo_options {
    std::string topic;
    unsigned count = 0;
    bool once = false;
    bool packed = false;
    std::string field;
    double timeout = 0;
};

// What one line shows of `document`: all of it, or the field; empty when the field is absent.
std::string shown(const bson_t* document, const std::string& field) {
    if (field.empty()) return to_json(document);
    bson_iter_t it;
    if (document == nullptr || !bson_iter_init(&it, document) || !bson_iter_find_descendant(&it, field.c_str(), &it))
        return "";
    return value_json(it);
}

int run_echo(const echo_options& o) {
    const unsigned count = o.once ? 1 : o.count;
    // A document without the field still counts: a count always ends the tool, and the
    // missing field then makes it fail.
    unsigned seen = 0;
    bool warned = false;
    const bool tagged = is_pattern(o.topic);
    topic_watch watch({o.topic}, o.packed, [&](const std::string& topic, const vantel::bson& doc) {
        if (count > 0 && seen >= count) return;
        ++seen;
        const std::string text = shown(doc.raw(), o.field);
        if (text.empty()) {
            if (!warned)
                std::fprintf(stderr, "vantel echo: no field %s in a document of %s\n", o.field.c_str(), topic.c_str());
            warned = true;
            return;
        }
        if (tagged)
            std::printf("{ \"topic\" : %s, \"msg\" : %s }\n", string_json(topic).c_str(), text.c_str());
        else
            std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    });
    auto node = join_gateway("vantel-echo", [&](vantel::node& n) { watch.attach(n); });
    if (!node) return exit_failure;

    const double start = monotonic_seconds();
    const auto done = [&] {
        return (count > 0 && seen >= count) || (o.timeout > 0 && monotonic_seconds() - start >= o.timeout);
    };
    while (!vantel::should_exit() && !done()) {
        spin_for(std::chrono::milliseconds(50), done);
        watch.update(*node);
    }
    if (count > 0 && seen < count && !vantel::should_exit()) {
        std::fprintf(stderr, "vantel echo: %u of %u documents of %s within %g s\n", seen, count, o.topic.c_str(),
                     o.timeout);
        return exit_failure;
    }
    return count > 0 && warned ? exit_failure : 0;
}

} // namespace

command add_echo(CLI::App& tool) {
    auto o = std::make_shared<echo_options>();
    CLI::App* app = tool.add_subcommand("echo", "Print each document of TOPIC as one line of JSON");
    app->add_option("topic", o->topic, "Topic name, or a pattern such as 'robot/*' or '*'")->required();
    app->add_option("-n,--count", o->count, "Stop after N documents")->check(positive());
    app->add_flag("--once", o->once, "Same as --count 1");
    app->add_flag("--packed", o->packed, "Print the whole packet (\"meta\" and \"msg\"), not only its document");
    app->add_option("--field", o->field,
                    "Print only this field, a dotted path such as battery_state.capacity; with a count, a "
                    "document without it counts and makes the exit status 1");
    app->add_option("--timeout", o->timeout, "Stop after SECONDS; with --count, exit 1 if fewer arrived")
        ->check(positive());
    app->footer("With a pattern each line is { \"topic\" : TOPIC, \"msg\" : DOCUMENT }; patterns match the topics "
                "nodes announce they publish.\nExample: vantel echo robot/robot_states -n 1 --field "
                "battery_state.capacity");
    return {app, [o] { return run_echo(*o); }};
}

} // namespace vantel_tool
