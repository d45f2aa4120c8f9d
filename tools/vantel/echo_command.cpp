/*
 * Subscribes to the requested topics and prints one line per document that passes the filters,
 * until a count, a timeout or a signal ends it. `add_echo` binds the command line to a shared
 * `echo_options`, and `run_echo` turns that into a layout and filters before it joins the gateway,
 * so a wrong option fails without touching the bus. The document callback and the main loop share
 * `seen` and `warned`: the callback updates them while the loop spins, and the loop and the exit
 * status read them.
 */
#include "commands.hpp"
#include "document_filter.hpp"
#include "echo_format.hpp"
#include "topic_watch.hpp"

#include <json/document_json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vantel_tool {

namespace {

struct echo_options {
    std::vector<std::string> topics;
    unsigned count = 0;
    bool once = false;
    bool packed = false;
    std::vector<std::string> fields;
    std::vector<std::string> filters;
    std::string template_text;
    bool csv = false;
    double timeout = 0;
};

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Needs at least one topic, because it reads `topics.front()`; the parser guarantees that by
// marking the option required. The template is walked once here so that a bad one is reported
// before any document arrives.
echo_layout layout_of(const echo_options& o) {
    echo_layout layout;
    layout.fields = o.fields;
    layout.template_text = o.template_text;
    layout.csv = o.csv;
    // A single pattern can match several topics, so its lines need the topic name just as an
    // explicit list does.
    layout.tagged = o.topics.size() > 1 || is_pattern(o.topics.front());
    if (!o.template_text.empty()) check_template(o.template_text);
    if (o.csv && !o.template_text.empty()) throw usage_error("--csv and --format: choose one");
    return layout;
}

int run_echo(const echo_options& o) {
    const echo_layout layout = layout_of(o);
    std::vector<document_filter> filters;
    for (const auto& f : o.filters) filters.emplace_back(f);
    const unsigned count = o.once ? 1 : o.count;
    // A document without the field still counts: a count always ends the tool, and the
    // missing field then makes it fail.
    unsigned seen = 0;
    // Keeps the missing-field message to one per run, and remembers for the exit status that a
    // field was missing.
    bool warned = false;
    topic_watch watch(o.topics, o.packed, [&](const std::string& topic, const vantel::bson& doc) {
        // The callback may run again before the loop gets to test `done()`; without this check,
        // `-n 1` could print a second line.
        if (count > 0 && seen >= count) return;
        for (const auto& f : filters)
            if (!f.passes(doc.raw())) return;
        // Counted after the filters and before formatting: a filtered document leaves the count
        // alone, while one that lacks a requested field uses it up.
        ++seen;
        const auto line = echo_line(layout, topic, doc.raw(), wall_seconds());
        if (!line) {
            if (!warned)
                std::fprintf(stderr, "vantel echo: no field %s in a document of %s\n", joined(o.fields).c_str(),
                             topic.c_str());
            warned = true;
            return;
        }
        std::printf("%s\n", line->c_str());
        // Flushed per line so that a reader on a pipe sees each document as it arrives.
        std::fflush(stdout);
    });
    auto node = join_gateway("vantel-echo", [&](vantel::node& n) { watch.attach(n); });
    if (!node) return exit_failure;
    // Printed after the join has succeeded, so a run without a gateway leaves no lone header on
    // standard output.
    if (o.csv) std::printf("%s\n", csv_header(layout).c_str());

    const double start = monotonic_seconds();
    // A count or timeout of 0 means no such limit; with both at 0 the loop runs until
    // `should_exit()`.
    const auto done = [&] {
        return (count > 0 && seen >= count) || (o.timeout > 0 && monotonic_seconds() - start >= o.timeout);
    };
    // Sleeps until a document (or a node record for a pattern) arrives, or the timeout: an idle
    // echo costs no wake-ups.
    while (!vantel::should_exit() && !done()) {
        (void)vantel::spinner::spin_once();
        // `update` may add topics, for instance when a pattern matches a newly announced one.
        // Comparing the size before and after tells whether there is a new subscription to flush.
        const size_t watched = watch.topics().size();
        watch.update(*node);
        // A new subscription goes out through the node's queue, which no bus work drains.
        if (watch.topics().size() != watched) flush(*node, std::chrono::seconds(2));
        // Tested again because `spin_once` may have delivered the last document; otherwise the
        // tool would go on to wait with nothing left to do.
        if (done()) break;
        // With a timeout of 5 s and 1.5 s gone, the wait is 3,500,000 microseconds. Without a
        // timeout it is an hour, after which the loop simply goes round again. The clamp to 0
        // below covers a deadline that passes between `done()` and this line.
        const double left = o.timeout > 0 ? o.timeout - (monotonic_seconds() - start) : 3600;
        (void)vantel::spinner::wait_for_work(
            std::chrono::microseconds(static_cast<long long>(std::max(left, 0.0) * 1e6)));
    }
    // Reached with too few documents when the timeout ran out. An interrupted run is not reported
    // as a failure here, and neither is a timeout without a count.
    if (count > 0 && seen < count && !vantel::should_exit()) {
        std::fprintf(stderr, "vantel echo: %u of %u documents of %s within %g s\n", seen, count,
                     joined(o.topics).c_str(), o.timeout);
        return exit_failure;
    }
    // A missing field makes the exit status 1 just when a count was asked for; an open-ended echo
    // has merely warned about it.
    return count > 0 && warned ? exit_failure : 0;
}

} // namespace

// The options live in a `shared_ptr` because the parser fills them after this function has
// returned; the copy in the returned lambda keeps them alive until the command runs.
command add_echo(CLI::App& tool) {
    auto o = std::make_shared<echo_options>();
    CLI::App* app = tool.add_subcommand("echo", "Print each document of TOPICS as one line of JSON");
    app->add_option("topics", o->topics, "Topic names, or patterns such as 'robot/*', 'robot/+' or '#'")->required();
    app->add_option("-n,--count", o->count, "Stop after N documents")->check(positive());
    app->add_flag("--once", o->once, "Same as --count 1");
    app->add_flag("--packed", o->packed, "Print the whole packet (\"meta\" and \"msg\"), not only its document");
    app->add_option("--field", o->fields,
                    "Print only this field, a dotted path such as battery_state.capacity (several: an array); "
                    "with a count, a document without it counts and makes the exit status 1");
    app->add_option("--filter", o->filters,
                    "Print only documents where FIELD OP VALUE holds, OP one of == != < <= > >= "
                    "(e.g. 'battery_state.voltage < 11.5'); several must all hold");
    app->add_option("-F,--format", o->template_text,
                    "Print each document by a template: %t topic, %j JSON, %U arrival Unix time, %I arrival "
                    "ISO time, %l bytes, %{field} a field (strings unquoted), %% a '%'");
    app->add_flag("--csv", o->csv,
                  "Print CSV: a header, then arrival time, topic and each --field (or the JSON document)");
    app->add_option("--timeout", o->timeout, "Stop after SECONDS; with --count, exit 1 if fewer arrived")
        ->check(positive());
    app->footer("With several topics or a pattern each line is { \"topic\" : TOPIC, \"msg\" : DOCUMENT }; patterns "
                "match the topics\nnodes announce they publish. Filtered-out documents do not count.\n"
                "Example: vantel echo robot/robot_states -n 1 --field battery_state.capacity");
    return {app, [o] { return run_echo(*o); }};
}

} // namespace vantel_tool
