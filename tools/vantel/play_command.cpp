/*
 * Replays a recording by publishing each payload again on its topic at its recorded distance from
 * the first packet. run_play loads the whole file, keeps the records whose topics were asked for,
 * advertises each topic once and waits for subscribers, and only then starts the clock in
 * play_once. Nothing joins the bus until the file has proved readable and holds something to play.
 */
#include "commands.hpp"
#include "recording.hpp"
#include "topic_watch.hpp"

#include <cstdio>
#include <map>

namespace vantel_tool {

namespace {

struct play_options {
    std::string path;
    double speed = 1;
    bool loop = false;
    std::vector<std::string> topics;
    double timeout = 2;
};

using publishers = std::map<std::string, std::shared_ptr<vantel::publisher>>;

// Plays the records once with their original spacing; false when SIGINT ended it.
bool play_once(const std::vector<recorded_packet>& records, publishers& out, double speed) {
    const double start = monotonic_seconds();
    const double first = records.empty() ? 0 : records.front().time;
    for (const auto& rec : records) {
        // Due times count from the start of the pass, not from the previous packet, so small
        // delays do not add up. With a first time of 2.0 and speed 2, a record at 5.0 is due 1.5
        // seconds after the start.
        const double due = start + (rec.time - first) / speed;
        spin_for(milliseconds(due - monotonic_seconds()));
        if (vantel::should_exit()) return false;
        // run_play has advertised every topic in records, so this lookup finds an existing entry.
        auto& pub = out[rec.topic];
        pub->set_droppable(rec.droppable);
        (void)pub->publish(rec.msg_data != nullptr
                               ? vantel::bson(bson_new_from_data(rec.msg_data, rec.msg_length), true)
                               : vantel::bson());
        (void)vantel::spinner::spin_once();
    }
    return true;
}

int run_play(const play_options& o) {
    std::string error;
    const auto file = load_recording(o.path, &error);
    if (!file) {
        std::fprintf(stderr, "vantel play: %s\n", error.c_str());
        return exit_failure;
    }
    std::vector<recorded_packet> records;
    for (const auto& r : *file) {
        auto rec = *read_record(r.raw());
        // The copy in records still borrows its payload bytes from the documents in file, which
        // therefore has to stay alive until the last pass is over.
        if (o.topics.empty() || matches_any(o.topics, rec.topic)) records.push_back(rec);
    }
    if (records.empty()) {
        std::fprintf(stderr, "vantel play: %s holds no packet to play\n", o.path.c_str());
        return exit_failure;
    }

    auto node = join_gateway("vantel-play");
    if (!node) return exit_failure;
    publishers out;
    for (const auto& rec : records)
        if (!out[rec.topic]) out[rec.topic] = node->advertise(rec.topic);
    for (auto& [topic, pub] : out) wait_for_subscribers(*pub, milliseconds(o.timeout));

    // play_once comes first in the condition, so one pass runs even without loop, and an
    // interrupted pass ends the repetition.
    while (play_once(records, out, o.speed) && o.loop) {}
    flush(*node, std::chrono::seconds(2));
    return 0;
}

} // namespace

command add_play(CLI::App& tool) {
    // CLI11 fills the options in during parsing, after this function has returned; the copy of the
    // pointer in the lambda keeps them alive until the command runs.
    auto o = std::make_shared<play_options>();
    CLI::App* app = tool.add_subcommand("play", "Replay a recording with its original spacing");
    app->add_option("file", o->path, "A file written by vantel record")->required();
    app->add_option("-s,--speed", o->speed, "Play X times as fast")->capture_default_str()->check(positive());
    app->add_flag("-l,--loop", o->loop, "Start again at the end, until Ctrl-C");
    app->add_option("--topics", o->topics, "Play only these topics (names or patterns, space or comma separated)")
        ->delimiter(',');
    app->add_option("--timeout", o->timeout, "Seconds to wait for each topic's subscribers before playing")
        ->capture_default_str()
        ->check(non_negative());
    app->footer("Exit status 1 when the file cannot be read, is not a recording or is cut short.");
    return {app, [o] { return run_play(*o); }};
}

} // namespace vantel_tool
