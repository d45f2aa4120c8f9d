/*
 * Lists the topics on the bus with how many nodes publish and subscribe to each. run_topics
 * collects node records into a table for a fixed time, count_topics turns the table into counts,
 * and the matching rows are printed. The result is a snapshot: a node whose record does not arrive
 * within the wait is not counted.
 */
#include "commands.hpp"
#include "node_records.hpp"
#include "topic_watch.hpp"

#include <cstdio>
#include <map>

namespace vantel_tool {

namespace {

const char* const topics_node_name = "vantel-topics";

struct topic_counts {
    unsigned publishers = 0;
    unsigned subscribers = 0;
};

// Publishers and subscribers per topic among the nodes alive; the bus's own "!" left out.
std::map<std::string, topic_counts> count_topics(const node_table& nodes) {
    // The ordered map is what sorts the output. A first mention creates both counts at 0, so a
    // topic that is only subscribed to appears with 0 publishers.
    std::map<std::string, topic_counts> topics;
    for (const auto& [id, record] : nodes) {
        if (!record.alive) continue;
        for (const auto& t : record.out_topics)
            if (t != "!") ++topics[t].publishers;
        for (const auto& t : record.in_topics)
            if (t != "!") ++topics[t].subscribers;
    }
    return topics;
}

// Zero takes the plural as well: "0 publishers", "1 publisher".
std::string plural(unsigned n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

int run_topics(double wait, const std::vector<std::string>& patterns) {
    node_table nodes;
    std::shared_ptr<vantel::subscriber> records;
    auto on_record = [&](const vantel::bson& msg, void*) {
        // The table is keyed by id and a later record replaces the earlier one, so a node that
        // reports repeatedly counts once, by its latest alive flag.
        auto record = read_node_record(msg.raw());
        // This node and other `vantel topics` runs are only looking.
        if (record && record->name != topics_node_name) nodes[record->id] = *record;
    };
    auto node =
        join_gateway(topics_node_name, [&](vantel::node& n) { records = n.subscribe("!", on_record, nullptr); });
    if (!node) return exit_failure;
    spin_for(milliseconds(wait));

    for (const auto& [topic, counts] : count_topics(nodes)) {
        if (!patterns.empty() && !matches_any(patterns, topic)) continue;
        std::printf("%s: %s, %s\n", topic.c_str(), plural(counts.publishers, "publisher").c_str(),
                    plural(counts.subscribers, "subscriber").c_str());
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

command add_topics(CLI::App& tool) {
    // Shared with the returned callback, which reads the parsed values after this function has
    // returned.
    auto wait = std::make_shared<double>(1.0);
    auto patterns = std::make_shared<std::vector<std::string>>();
    CLI::App* app = tool.add_subcommand("topics", "Every topic on the bus, with its publisher and subscriber counts");
    app->add_option("topics", *patterns, "Show only topics matching these names or patterns ('robot/#')");
    app->add_option("--wait", *wait, "Seconds to listen for node records")
        ->capture_default_str()
        ->check(non_negative());
    app->footer("One line per topic, sorted: \"TOPIC: N publishers, M subscribers\", counting the nodes alive.");
    return {app, [wait, patterns] { return run_topics(*wait, *patterns); }};
}

} // namespace vantel_tool
