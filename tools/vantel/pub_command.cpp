/*
 * Publishes a JSON document a given number of times, or hands a file of documents to
 * publish_lines. For a single document the steps are: parse, add the lease, join the gateway, wait
 * for a subscriber, publish at the chosen rate, flush, and then wait for refusals if the topic is
 * one that reports them. Bad input is thrown as usage_error before the node joins. The exit status
 * tells whether a command was refused or had no subscriber, so scripts can rely on it.
 */
#include "command_reports.hpp"
#include "commands.hpp"
#include "pub_lines.hpp"

#include <json/json_document.hpp>

#include <torbank/state_keys.hpp>

#include <cstdio>
#include <optional>

namespace vantel_tool {

namespace {

// Times are in seconds, except lease_ms. An unset lease_ms leaves the document as the user wrote
// it, which a plain number could not express.
struct pub_options {
    std::string topic;
    std::string json;
    double rate = 10;
    unsigned count = 1;
    double timeout = 2;
    // torbank refuses within a millisecond or two; a refusal that has not come in 0.1 s is
    // taken to be none.
    double report_wait = 0.1;
    std::optional<int32_t> lease_ms;
    std::string file;
};

// The lease torbank holds a motor or servo by: it stops unless the next copy comes within it.
void add_lease(bson_t* doc, const pub_options& o) {
    if (!o.lease_ms) return;
    if (o.topic != torbank_keys::topic::SetMotorState && o.topic != torbank_keys::topic::SetServoState)
        throw usage_error("--lease: only motor and servo commands take a lease, not " + o.topic);
    // BSON lets a key be appended twice, so a lease already in the document must be caught here.
    if (bson_has_field(doc, torbank_keys::command::LeaseMs))
        throw usage_error(std::string("--lease: the document has its own ") + torbank_keys::command::LeaseMs);
    // The -1 makes libbson measure the key's length itself.
    bson_append_int32(doc, torbank_keys::command::LeaseMs, -1, *o.lease_ms);
}

// Never returns null: a parse error becomes a usage_error carrying the parser's text. The caller
// takes over the result.
bson_t* parse_json(const std::string& text) {
    std::string error;
    bson_t* doc = vantel_json::parse_document(text, &error);
    if (doc == nullptr) throw usage_error("invalid JSON document: " + error);
    return doc;
}

int run_pub(const pub_options& o) {
    // Comes first because with a file there is no document on the command line, and the check
    // below would reject the call.
    if (!o.file.empty()) {
        // Lines stream from their source: each carries its own "lease_ms" when it wants one.
        if (o.lease_ms) throw usage_error("--lease: not with --file; give each line its own lease_ms");
        return publish_lines({o.topic, o.file, o.rate, o.timeout, o.report_wait});
    }
    if (o.json.empty()) throw usage_error("needs a document, or --file");
    bson_t* parsed = parse_json(o.json);
    vantel::bson document(parsed, true);
    // Done before joining, so a lease that doesn't fit the topic or the document ends the command
    // with nothing sent.
    add_lease(parsed, o);
    command_reports reports(o.topic);

    auto node = join_gateway("vantel-pub", [&](vantel::node& n) { reports.attach(n); });
    if (!node) return exit_failure;
    auto publisher = node->advertise(o.topic);
    // Nothing leaves this process before a remote subscription for the topic is known.
    if (!wait_for_subscribers(*publisher, milliseconds(o.timeout))) {
        // A command with no torbank to take it applies nothing: that is a failure, not a success.
        if (reports.expected()) {
            std::fprintf(stderr, "vantel pub: no subscriber for %s; nothing applied the command\n", o.topic.c_str());
            return exit_failure;
        }
        std::fprintf(stderr, "vantel pub: no subscriber for %s; publishing anyway\n", o.topic.c_str());
    }
    // At the default rate of 10 this is 100000 microseconds, waited as 100 ms; a rate of 3 gives
    // 333333, cut to 333 ms.
    const auto period = std::chrono::microseconds(static_cast<long long>(1e6 / o.rate));
    for (unsigned sent = 0; sent < o.count && !vantel::should_exit(); ++sent) {
        // The wait stands before each copy but the first, so a single publication goes out at once
        // and no wait follows the last. Spinning, unlike a plain sleep, keeps the node served
        // meanwhile.
        if (sent > 0) spin_for(std::chrono::duration_cast<std::chrono::milliseconds>(period));
        reports.publish(*publisher, document);
        (void)vantel::spinner::spin_once();
    }
    // Gives queued copies up to 2 s to leave before the node goes away at the end of the function.
    flush(*node, std::chrono::seconds(2));
    if (!reports.expected()) return 0;
    // Silence means acceptance, so a successful command waits the full report_wait; only when all
    // copies are refused does the wait end early.
    spin_for(milliseconds(o.report_wait), [&] { return reports.all_refused(); });
    // A single refusal among several copies is enough for the failure status.
    return reports.print_refusals() ? exit_failure : 0;
}

} // namespace

command add_pub(CLI::App& tool) {
    // Shared with the callback below, because CLI11 writes the parsed values through these
    // references after this function has returned.
    auto o = std::make_shared<pub_options>();
    CLI::App* app = tool.add_subcommand("pub", "Publish a JSON document on TOPIC");
    app->add_option("topic", o->topic, "Topic to publish on")->required();
    CLI::Option* document = app->add_option("document", o->json, "The document, as JSON");
    CLI::Option* count =
        app->add_option("-n,--count", o->count, "Publish it N times")->capture_default_str()->check(positive());
    // Excludes the document and the count, since the file supplies the documents and its lines
    // decide how many there are.
    app->add_option("--file", o->file, "Publish each line of FILE ('-': standard input) as a document, as read")
        ->excludes(document)
        ->excludes(count);
    app->add_option("-r,--rate", o->rate, "Publications per second")->capture_default_str()->check(positive());
    app->add_option("--timeout", o->timeout, "Seconds to wait for a subscriber before publishing")
        ->capture_default_str()
        ->check(non_negative());
    app->add_option("--lease", o->lease_ms,
                    "Motor and servo commands: milliseconds (10 to 10000) torbank keeps it going without "
                    "the next copy");
    app->add_option("--report-wait", o->report_wait, "Seconds to wait for torbank's report on a refused command")
        ->capture_default_str()
        ->check(non_negative());
    app->footer("On a torbank command topic the tool waits for torbank's report about its own documents on\n"
                "torbank/command_errors and exits 1 with the refusal text when torbank refused one, or when\n"
                "no torbank took the topic. With --lease each copy renews the lease; the motor or servo stops\n"
                "once copies stop coming.\n"
                "Example (turns motor 0 forward): vantel pub robot/set_motor_state "
                "'{\"port\": 0, \"power\": 50, \"direction\": 2}'");
    return {app, [o] { return run_pub(*o); }};
}

} // namespace vantel_tool
