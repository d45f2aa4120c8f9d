#include "commands.hpp"
#include "mcap_recording.hpp"
#include "node_records.hpp"
#include "recording.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace vantel_tool {

namespace {

// Appends every packet of the subscribed topics to the file, with its arrival time.
class recorder {
public:
    recorder(std::FILE* file, bool mcap) : _file(file), _start(monotonic_seconds()) {
        if (mcap) _mcap = std::make_unique<mcap_recording>(file);
    }

    void subscribe(vantel::node& node, const std::string& topic) {
        if (!_topics.insert(topic).second) return;
        auto sub = node.subscribe(topic, [this](const vantel::bson& packet, void*) { write(packet.raw()); }, nullptr);
        sub->set_send_packed(true);
        _subscribers.push_back(sub);
    }
    size_t written() const { return _written; }
    bool finish() { return !_mcap || _mcap->close(); }

private:
    void write(const bson_t* packet) {
        ++_written;
        if (_mcap) return _mcap->add(packet);
        bson_t* record = make_record(monotonic_seconds() - _start, packet_topic(packet), packet);
        std::fwrite(bson_get_data(record), 1, record->len, _file);
        std::fflush(_file);
        bson_destroy(record);
    }

    std::FILE* _file;
    double _start;
    size_t _written = 0;
    std::set<std::string> _topics;
    std::vector<std::shared_ptr<vantel::subscriber>> _subscribers;
    std::unique_ptr<mcap_recording> _mcap;
};

} // namespace

int run_record(const std::vector<std::string>& words) {
    arguments args(words, {});
    args.only({"--duration", "--format"});
    const std::string format = args.text("--format", "bson");
    if (format != "bson" && format != "mcap") throw usage_error("--format is bson or mcap, not '" + format + "'");
    if (args.positional().empty()) throw usage_error("record needs a FILE");
    const double duration = args.number("--duration", 0);
    const std::string& path = args.positional()[0];
    const std::vector<std::string> topics(args.positional().begin() + 1, args.positional().end());

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "vantel record: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    recorder rec(file, format == "mcap");
    std::shared_ptr<vantel::subscriber> discovery;
    std::vector<std::string> discovered;
    auto node = join_gateway("vantel-record", [&](vantel::node& n) {
        for (const auto& t : topics) rec.subscribe(n, t);
        // Without topics: record every topic that a node announces it publishes.
        if (topics.empty())
            discovery = n.subscribe("!", [&](const vantel::bson& msg, void*) {
                if (auto r = read_node_record(msg.raw()))
                    for (const auto& t : r->out_topics) discovered.push_back(t);
            }, nullptr);
    });
    if (!node) {
        std::fclose(file);
        return exit_no_gateway;
    }
    const double start = monotonic_seconds();
    while (!vantel::should_exit() && (duration == 0 || monotonic_seconds() - start < duration)) {
        spin_for(std::chrono::milliseconds(50));
        for (const auto& t : discovered) rec.subscribe(*node, t);
        discovered.clear();
    }
    const bool finished = rec.finish();
    std::fclose(file);
    if (!finished) {
        std::fprintf(stderr, "vantel record: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "vantel record: %zu packets written to %s\n", rec.written(), path.c_str());
    return 0;
}

} // namespace vantel_tool
