/*
 * Writes each packet heard on the chosen topics to a file, either as BSON records back to back or
 * through mcap_recording. run_record opens the file first, then hands packets from topic_watch to
 * recorder::write while the loop spins. At the end finish completes the format before the file is
 * closed, and both steps must succeed for exit status 0.
 */
#include "commands.hpp"
#include "mcap_recording.hpp"
#include "recording.hpp"
#include "topic_watch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantel_tool {

namespace {

struct record_options {
    std::string path;
    std::vector<std::string> topics;
    double duration = 0;
    std::string format = "bson";
};

// Appends each packet to the file with its arrival time.
class recorder {
public:
    recorder(std::FILE* file, bool mcap) : _file(file), _start(monotonic_seconds()) {
        if (mcap) _mcap = std::make_unique<mcap_recording>(file);
    }

    void write(const std::string& topic, const bson_t* packet) {
        ++_written;
        if (_mcap) return _mcap->add(packet);
        bson_t* record = make_record(monotonic_seconds() - _start, topic, packet);
        std::fwrite(bson_get_data(record), 1, record->len, _file);
        // Flushing each record hands it to the system at once, so a process that dies later still
        // leaves the earlier records readable.
        std::fflush(_file);
        bson_destroy(record);
    }
    size_t written() const { return _written; }
    // Only MCAP needs an ending, its summary and footer; the BSON form is complete after each
    // record.
    bool finish() { return !_mcap || _mcap->close(); }

private:
    std::FILE* _file;
    double _start;
    size_t _written = 0;
    std::unique_ptr<mcap_recording> _mcap;
};

int run_record(const record_options& o) {
    // The deleter closes the file on the early returns below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(o.path.c_str(), "wb"), std::fclose);
    if (!file) {
        std::fprintf(stderr, "vantel record: cannot write %s: %s\n", o.path.c_str(), std::strerror(errno));
        return exit_failure;
    }
    // The watch's callback refers to rec, and rec writes to file, so this order of declaration
    // makes each outlive its user.
    recorder rec(file.get(), o.format == "mcap");
    topic_watch watch(o.topics.empty() ? std::vector<std::string>{"*"} : o.topics, true,
                      [&](const std::string& topic, const vantel::bson& packet) { rec.write(topic, packet.raw()); });
    auto node = join_gateway("vantel-record", [&](vantel::node& n) { watch.attach(n); });
    if (!node) return exit_failure;
    const double start = monotonic_seconds();
    // Zero means no limit, and the option check keeps users from entering it. The clock starts
    // after joining, so a slow join does not shorten the recording.
    while (!vantel::should_exit() && (o.duration == 0 || monotonic_seconds() - start < o.duration)) {
        spin_for(std::chrono::milliseconds(50));
        // Repeated on each turn of about 50 ms, so the watch is refreshed during the recording and
        // not just at the start.
        watch.update(*node);
    }
    const bool finished = rec.finish();
    // release gives up ownership so that the deleter does not close the file a second time. The
    // result of fclose matters, as buffered bytes may fail to reach the disk only then.
    if (!finished || std::fclose(file.release()) != 0) {
        std::fprintf(stderr, "vantel record: cannot write %s: %s\n", o.path.c_str(), std::strerror(errno));
        return exit_failure;
    }
    std::fprintf(stderr, "vantel record: %zu packets written to %s\n", rec.written(), o.path.c_str());
    return 0;
}

} // namespace

command add_record(CLI::App& tool) {
    auto o = std::make_shared<record_options>();
    CLI::App* app = tool.add_subcommand("record", "Record packets with their arrival times into FILE");
    app->add_option("file", o->path, "The recording to write")->required();
    app->add_option("topics", o->topics, "Topic names or patterns ('robot/*'); every published topic when none");
    app->add_option("-d,--duration", o->duration, "Stop after SECONDS (default: at Ctrl-C)")->check(positive());
    app->add_option("-f,--format", o->format, "bson (the tool's own) or mcap (for Foxglove and other MCAP readers)")
        ->capture_default_str()
        ->check(CLI::IsMember({"bson", "mcap"}));
    app->footer("A bson file holds BSON documents back to back: { \"time\" : seconds since the start, \"topic\", "
                "\"packet\" : the whole packet }.");
    return {app, [o] { return run_record(*o); }};
}

} // namespace vantel_tool
