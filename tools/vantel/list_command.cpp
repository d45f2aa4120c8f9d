/*
 * Shows which nodes the gateway reports and what each publishes and subscribes to. It subscribes
 * to the topic "!", collects the node records that arrive during a fixed wait, and prints the
 * table only when the wait is over. The answer is therefore what was heard in that time, and a
 * longer wait can show more.
 */
#include "commands.hpp"
#include "node_records.hpp"

#include <cstdio>

namespace vantel_tool {

namespace {

std::string joined(const std::vector<std::string>& topics) {
    if (topics.empty()) return "(none)";
    std::string out;
    for (const auto& t : topics) out += (out.empty() ? "" : " ") + t;
    return out;
}

// Serves both as the name this command joins under and as the filter in on_record, so the two
// cannot drift apart.
const char* const list_node_name = "vantel-list";

int run_list(double wait) {
    // The callback writes to this table by reference, so it is declared before the node and
    // outlives it. A later record with the same id replaces the earlier one, which leaves the
    // latest state of each node.
    node_table nodes;
    std::shared_ptr<vantel::subscriber> records;
    auto on_record = [&](const vantel::bson& msg, void*) {
        auto record = read_node_record(msg.raw());
        // The nodes of `vantel list` runs (this one among them) are only looking.
        if (record && record->name != list_node_name) nodes[record->id] = *record;
    };
    auto node = join_gateway(list_node_name, [&](vantel::node& n) { records = n.subscribe("!", on_record, nullptr); });
    if (!node) return exit_failure;
    spin_for(milliseconds(wait));

    for (const auto& [id, record] : nodes) {
        std::printf("%s %u %s\n  publishes: %s\n  subscribes: %s\n", record.name.c_str(), id,
                    record.alive ? "alive" : "dead", joined(record.out_topics).c_str(),
                    joined(record.in_topics).c_str());
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

command add_list(CLI::App& tool) {
    auto wait = std::make_shared<double>(1.0);
    CLI::App* app = tool.add_subcommand("list",
                                        "The nodes the gateway knows, with the topics each publishes and "
                                        "subscribes to");
    app->add_option("--wait", *wait, "Seconds to listen for node records")
        ->capture_default_str()
        ->check(non_negative());
    app->footer("Each node: a line \"NAME ID alive|dead\", then its published and subscribed topics.");
    return {app, [wait] { return run_list(*wait); }};
}

} // namespace vantel_tool
