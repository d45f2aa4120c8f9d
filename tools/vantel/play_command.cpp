#include "commands.hpp"
#include "mcap_reader.hpp"
#include "mcap_recording.hpp"
#include "recording.hpp"

#include <cstdio>
#include <map>

namespace vantel_tool {

namespace {

// Every record of the file, in order; false after printing why the file cannot be played.
bool load(const std::string& path, std::vector<vantel::bson>* records) {
    bson_error_t error;
    bson_reader_t* reader = bson_reader_new_from_file(path.c_str(), &error);
    if (reader == nullptr) {
        std::fprintf(stderr, "vantel play: cannot read %s: %s\n", path.c_str(), error.message);
        return false;
    }
    bool eof = false;
    while (const bson_t* doc = bson_reader_read(reader, &eof)) {
        if (!read_record(doc)) break;
        records->emplace_back(bson_copy(doc), true);
    }
    const bool complete = eof;
    bson_reader_destroy(reader);
    if (!complete) std::fprintf(stderr, "vantel play: %s: record %zu is not a recorded packet\n", path.c_str(), records->size() + 1);
    return complete;
}

} // namespace

int run_play(const std::vector<std::string>& words) {
    arguments args(words, {});
    args.only({"--speed"});
    if (args.positional().size() != 1) throw usage_error("play needs exactly one FILE");
    const double speed = args.number("--speed", 1);
    std::vector<vantel::bson> records;
    const std::string& path = args.positional()[0];
    if (!(is_mcap_file(path) ? load_mcap(path, &records) : load(path, &records))) return 1;

    auto node = join_gateway("vantel-play");
    if (!node) return exit_no_gateway;
    std::map<std::string, std::shared_ptr<vantel::publisher>> publishers;
    for (const auto& r : records) {
        auto& pub = publishers[read_record(r)->topic];
        if (!pub) pub = node->advertise(read_record(r)->topic);
    }
    for (auto& [topic, pub] : publishers) wait_for_subscribers(*pub, std::chrono::seconds(2));

    const double start = monotonic_seconds();
    for (const auto& r : records) {
        auto rec = *read_record(r);
        const double due = start + rec.time / speed;
        spin_for(std::chrono::milliseconds(static_cast<long>((due - monotonic_seconds()) * 1000)));
        if (vantel::should_exit()) break;
        auto& pub = publishers[rec.topic];
        pub->set_droppable(rec.droppable);
        (void)pub->publish(rec.msg_data != nullptr ? vantel::bson(bson_new_from_data(rec.msg_data, rec.msg_length), true)
                                                  : vantel::bson());
        (void)vantel::spinner::spin_once();
    }
    flush(*node, std::chrono::seconds(2));
    return 0;
}

} // namespace vantel_tool
