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

} // namespace

int run_list(const std::vector<std::string>& words) {
    arguments args(words, {});
    args.only({"--wait"});
    if (!args.positional().empty()) throw usage_error("list takes no topic");
    const auto wait = std::chrono::milliseconds(static_cast<long>(args.number("--wait", 1.0) * 1000));

    node_table nodes;
    bool joining = false;
    uint32_t own_id = 0;
    std::shared_ptr<vantel::subscriber> records;
    auto on_record = [&](const vantel::bson& msg, void*) {
        auto record = read_node_record(msg.raw());
        if (!record) return;
        // While joining, the only records delivered are our own announcements.
        if (joining) own_id = record->id;
        if (joining || record->id == own_id) return;
        nodes[record->id] = *record;
    };
    auto node = join_gateway("vantel-list", [&](vantel::node& n) {
        records = n.subscribe("!", on_record, nullptr);
        joining = true;
    });
    joining = false;
    if (!node) return exit_no_gateway;
    spin_for(wait);

    for (const auto& [id, record] : nodes) {
        std::printf("%s %u %s\n  publishes: %s\n  subscribes: %s\n", record.name.c_str(), id,
                    record.alive ? "alive" : "dead", joined(record.out_topics).c_str(),
                    joined(record.in_topics).c_str());
    }
    std::fflush(stdout);
    return 0;
}

} // namespace vantel_tool
