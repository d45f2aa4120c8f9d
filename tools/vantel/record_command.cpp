/*
 * Records the packets of chosen topics into a BSON or MCAP file, or a series of them. run_record
 * opens the first file, then joins the bus with a topic_watch whose callback hands packets to the
 * recorder, and loops until the duration is over, an exit is requested or a write fails. The
 * recorder decides before each packet whether a new part is due. The loop alternates spinning with
 * topic_watch::update, which is where newly announced topics get subscribed.
 */
#include "commands.hpp"
#include "mcap_recording.hpp"
#include "recording.hpp"
#include "topic_watch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vantel_tool {

namespace {

struct record_options {
    std::string path;
    std::vector<std::string> topics;
    double duration = 0;
    std::string format = "bson";
    std::string split_size; // "0" or empty: no split by size
    double split_duration = 0;
};

// "500000", "64k", "10M", "1G" as bytes; 0 for text that is none.
uint64_t byte_count(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const std::string unit = end;
    // The units are decimal: "64k" is 64 * 1000 = 64000 bytes. A unit not listed, as in "10MB",
    // scales by 0 and so makes the whole text count as none.
    const double scale = unit.empty() ? 1
        : unit == "k" || unit == "K"  ? 1e3
        : unit == "M"                 ? 1e6
        : unit == "G"                 ? 1e9
                                      : 0;
    return value > 0 ? static_cast<uint64_t>(value * scale) : 0;
}

// The name of part `index` of a split recording: run.mcap -> run_000.mcap, run_001.mcap, ...
std::string part_path(const std::string& path, unsigned index) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot in a directory name is no extension: "run.d/out" becomes "run.d/out_000", not
    // "run_000.d/out". Nor is one right after the last slash, as in "logs/.run".
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    char number[16];
    std::snprintf(number, sizeof number, "_%03u", index);
    return has_extension ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

// Writes each packet with its arrival time into the recording, starting a new part when
// the one open has reached the size or the duration asked for. Every part is whole on its
// own: an MCAP part is closed with its summary before the next is begun.
class recorder {
public:
    // Keeps a reference to the options, so they must outlive the recorder. _start is set once, so
    // the times in BSON records run on across parts instead of restarting at 0.
    recorder(const record_options& o) : _o(o), _limit_bytes(byte_count(o.split_size)), _start(monotonic_seconds()) {}

    bool open() { return open_part(); }

    bool write(const std::string& topic, const bson_t* packet) {
        // Checked before writing, so a part may pass its limit by its last packet: with a limit of
        // 1000 and packets of 600 bytes, a part takes two (1200) and the third opens the next. A
        // split by duration likewise waits for a packet to arrive.
        if (due_for_split() && (!close_part() || !open_part())) return false;
        ++_written;
        _part_bytes += packet->len;
        if (_mcap) {
            _mcap->add(packet);
            return true;
        }
        bson_t* record = make_record(monotonic_seconds() - _start, topic, packet);
        const bool whole = std::fwrite(bson_get_data(record), 1, record->len, _file) == record->len;
        bson_destroy(record);
        // Flushing per packet hands the record to the system at once, so a killed process does not
        // take buffered records with it.
        return whole && std::fflush(_file) == 0;
    }

    bool finish() { return close_part(); }
    size_t written() const { return _written; }
    // The file being written, for messages.
    const std::string& current() const { return _current; }
    unsigned parts() const { return _parts; }

private:
    bool splitting() const { return _limit_bytes > 0 || _o.split_duration > 0; }

    bool due_for_split() const {
        if (_part_bytes == 0) return false; // a part holds at least one packet
        return (_limit_bytes > 0 && _part_bytes >= _limit_bytes)
            || (_o.split_duration > 0 && monotonic_seconds() - _part_start >= _o.split_duration);
    }

    bool open_part() {
        // _parts is the index of the part about to open and, once raised below, the number opened.
        // _current is set before fopen so that a failure names the right file.
        _current = splitting() ? part_path(_o.path, _parts) : _o.path;
        _file = std::fopen(_current.c_str(), "wb");
        if (_file == nullptr) return false;
        ++_parts;
        _part_bytes = 0;
        _part_start = monotonic_seconds();
        if (_o.format == "mcap") _mcap = std::make_unique<mcap_recording>(_file);
        return true;
    }

    bool close_part() {
        if (_file == nullptr) return true;
        // The MCAP writer closes first, while the file it was given is still open. Its result is
        // kept aside, so the file gets closed even when that step failed.
        const bool finished = !_mcap || _mcap->close();
        _mcap.reset();
        const bool closed = std::fclose(_file) == 0;
        _file = nullptr;
        return finished && closed;
    }

    const record_options& _o;
    uint64_t _limit_bytes;
    double _start;
    std::FILE* _file = nullptr;
    std::unique_ptr<mcap_recording> _mcap;
    std::string _current;
    unsigned _parts = 0;
    uint64_t _part_bytes = 0;
    double _part_start = 0;
    size_t _written = 0;
};

int cannot_write(const recorder& rec) {
    std::fprintf(stderr, "vantel record: cannot write %s: %s\n", rec.current().c_str(), std::strerror(errno));
    return exit_failure;
}

int run_record(const record_options& o) {
    // Only an empty text means no split by size here; any other text that comes to 0 bytes, "0"
    // included, is a usage error raised before a file is created.
    if (!o.split_size.empty() && byte_count(o.split_size) == 0)
        throw usage_error("--split-size: needs a size such as 500000, 64k, 10M or 1G, not '" + o.split_size + "'");
    recorder rec(o);
    if (!rec.open()) return cannot_write(rec);
    bool failed = false;
    topic_watch watch(o.topics.empty() ? std::vector<std::string>{"*"} : o.topics, true,
                      [&](const std::string& topic, const vantel::bson& packet) {
                          if (!failed && !rec.write(topic, packet.raw())) failed = true;
                      });
    auto node = join_gateway("vantel-record", [&](vantel::node& n) { watch.attach(n); });
    if (!node) return exit_failure;
    const double start = monotonic_seconds();
    while (!failed && !vantel::should_exit() && (o.duration == 0 || monotonic_seconds() - start < o.duration)) {
        spin_for(std::chrono::milliseconds(50));
        watch.update(*node);
    }
    if (failed || !rec.finish()) return cannot_write(rec);
    // With a split asked for, the name on disk is run_000.mcap rather than run.mcap, so this
    // message is used even for a single part.
    if (rec.parts() > 1 || o.split_duration > 0 || !o.split_size.empty())
        std::fprintf(stderr, "vantel record: %zu packets written to %u files, the last %s\n", rec.written(),
                     rec.parts(), rec.current().c_str());
    else
        std::fprintf(stderr, "vantel record: %zu packets written to %s\n", rec.written(), o.path.c_str());
    return 0;
}

} // namespace

command add_record(CLI::App& tool) {
    // Shared, because the parser fills the fields and the returned callback reads them after this
    // function has returned.
    auto o = std::make_shared<record_options>();
    CLI::App* app = tool.add_subcommand("record", "Record packets with their arrival times into FILE");
    app->add_option("file", o->path, "The recording to write")->required();
    app->add_option("topics", o->topics,
                    "Topic names or patterns ('robot/*', 'robot/#'); every published topic when none");
    app->add_option("-d,--duration", o->duration, "Stop after SECONDS (default: at Ctrl-C)")->check(positive());
    app->add_option("-f,--format", o->format, "bson (the tool's own) or mcap (for Foxglove and other MCAP readers)")
        ->capture_default_str()
        ->check(CLI::IsMember({"bson", "mcap"}));
    app->add_option("--split-size", o->split_size,
                    "Start a new file once this many bytes of packets are in the open one (64k, 10M, 1G)");
    app->add_option("--split-duration", o->split_duration, "Start a new file every SECONDS")->check(positive());
    app->footer("A bson file holds BSON documents back to back: { \"time\" : seconds since the start, \"topic\", "
                "\"packet\" : the whole packet }.\nSplit recordings are FILE with _000, _001, ... before its "
                "extension (run_000.mcap); each part plays on its own.");
    return {app, [o] { return run_record(*o); }};
}

} // namespace vantel_tool
