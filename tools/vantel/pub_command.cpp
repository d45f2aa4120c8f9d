#include "command_reports.hpp"
#include "commands.hpp"

#include <cstdio>

namespace vantel_tool {

namespace {

struct pub_options {
    std::string topic;
    std::string json;
    double rate = 10;
    unsigned count = 1;
    double timeout = 2;
    // torbank refuses within a millisecond or two; a refusal that has not come in 0.1 s is
    // taken to be none.
    double report_wait = 0.1;
};

bson_t* parse_json(const std::string& text) {
    bson_error_t error;
    bson_t* doc =
        bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()), static_cast<ssize_t>(text.size()), &error);
    if (doc == nullptr) throw usage_error(std::string("invalid JSON document: ") + error.message);
    return doc;
}

int run_pub(const pub_options& o) {
    vantel::bson document(parse_json(o.json), true);
    command_reports reports(o.topic);

    auto node = join_gateway("vantel-pub", [&](vantel::node& n) { reports.attach(n); });
    if (!node) return exit_failure;
    auto publisher = node->advertise(o.topic);
    // Nothing leaves this process before a remote subscription for the topic is known.
    if (!wait_for_subscribers(*publisher, milliseconds(o.timeout)))
        std::fprintf(stderr, "vantel pub: no subscriber for %s; publishing anyway\n", o.topic.c_str());
    const auto period = std::chrono::microseconds(static_cast<long long>(1e6 / o.rate));
    for (unsigned sent = 0; sent < o.count && !vantel::should_exit(); ++sent) {
        if (sent > 0) spin_for(std::chrono::duration_cast<std::chrono::milliseconds>(period));
        reports.publish(*publisher, document);
        (void)vantel::spinner::spin_once();
    }
    flush(*node, std::chrono::seconds(2));
    if (!reports.expected()) return 0;
    spin_for(milliseconds(o.report_wait), [&] { return reports.all_refused(); });
    return reports.print_refusals() ? exit_failure : 0;
}

} // namespace

command add_pub(CLI::App& tool) {
    auto o = std::make_shared<pub_options>();
    CLI::App* app = tool.add_subcommand("pub", "Publish a JSON document on TOPIC");
    app->add_option("topic", o->topic, "Topic to publish on")->required();
    app->add_option("document", o->json, "The document, as JSON")->required();
    app->add_option("-n,--count", o->count, "Publish it N times")->capture_default_str()->check(positive());
    app->add_option("-r,--rate", o->rate, "Publications per second")->capture_default_str()->check(positive());
    app->add_option("--timeout", o->timeout, "Seconds to wait for a subscriber before publishing")
        ->capture_default_str()
        ->check(non_negative());
    app->add_option("--report-wait", o->report_wait, "Seconds to wait for torbank's report on a refused command")
        ->capture_default_str()
        ->check(non_negative());
    app->footer("On a torbank command topic the tool waits for torbank's report about its own documents on\n"
                "torbank/command_errors and exits 1 with the refusal text when torbank refused one.\n"
                "Example (turns motor 0 forward): vantel pub robot/set_motor_state "
                "'{\"port\": 0, \"power\": 50, \"direction\": 2}'");
    return {app, [o] { return run_pub(*o); }};
}

} // namespace vantel_tool
