/*
 * Replays a recording on the bus: the records are loaded and filtered by topic, each topic gets a
 * publisher, and the player sends each record when its time comes. Timing rests on one clock
 * origin from which the position is computed; pausing, seeking and looping only move that origin
 * and the index of the next record. Keys are read between short waits, so they act while a record
 * is pending. The options live in a shared pointer that the command's callback holds, as parsing
 * fills them after add_play has returned.
 */
#include "commands.hpp"
#include "play_keys.hpp"
#include "recording.hpp"
#include "topic_watch.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vantel_tool {

namespace {

// Times are in seconds. No topics means all of them; speed must be above 0, since the clock
// divides by it.
struct play_options {
    std::string path;
    double speed = 1;
    bool loop = false;
    std::vector<std::string> topics;
    double timeout = 2;
    double seek_step = 5;
};

using publishers = std::map<std::string, std::shared_ptr<vantel::publisher>>;

// Plays records with their original spacing. Its position is seconds into the recording;
// on a terminal the keys pause, seek and quit, and a progress line shows where it is.
class player {
public:
    // Needs at least one record, and keeps references, so the records, publishers and options must
    // outlive the player.
    player(const std::vector<recorded_packet>& records, publishers& out, const play_options& o)
        : _records(records), _out(out), _o(o), _first(records.front().time),
          _length(records.back().time - records.front().time) {}

    // Until the end (or, looping, until SIGINT or q).
    void run() {
        restart_clock(0);
        while (!vantel::should_exit() && !_quit) {
            // When looping, the first record is due as soon as the clock restarts, so it follows
            // the last one without a gap.
            if (_next == _records.size()) {
                if (!_o.loop) break;
                _next = 0;
                restart_clock(0);
            }
            // False means a key or a signal came in: the loop conditions and _next must be looked
            // at again before publishing.
            if (!wait_until_due()) continue;
            publish(_records[_next++]);
        }
        if (_keys.active()) std::fprintf(stderr, "\n");
    }

private:
    double offset(const recorded_packet& r) const { return r.time - _first; }
    double position() const { return _paused ? _paused_at : (monotonic_seconds() - _origin) * _o.speed; }

    // Sets the origin so that position() gives `at` now. For 10 s at speed 2 the origin lies 5 s
    // back, and 5 * 2 = 10.
    void restart_clock(double at) { _origin = monotonic_seconds() - at / _o.speed; }

    // Waits for the next record's time in short steps, taking keys between them; false when
    // a key moved the position (the next record is then another one).
    bool wait_until_due() {
        for (;;) {
            if (vantel::should_exit() || _quit) return false;
            if (take_keys()) return false;
            show_progress();
            // Recording time divided by speed gives real time: a record at 12 s, seen from 10 s at
            // speed 2, is 1 s away. While paused the fixed 1 keeps the loop waiting.
            const double left = _paused ? 1 : (offset(_records[_next]) - position()) / _o.speed;
            if (left <= 0) return true;
            // With keys the wait is cut to 50 ms so that they are answered quickly; without them
            // one wait covers the whole gap.
            spin_for(milliseconds(_keys.active() ? std::min(left, 0.05) : left));
        }
    }

    bool take_keys() {
        bool moved = false;
        while (const auto key = _keys.read()) {
            switch (*key) {
            // Returning true keeps the pending record from being published; run() then sees _quit.
            case play_key::quit: _quit = true; return true;
            // The position is stored before _paused flips, because position() reads the running
            // clock only while not paused. Resuming restarts the clock from the stored value, so
            // paused time doesn't count. The next record stays the same.
            case play_key::pause:
                if (_paused)
                    restart_clock(_paused_at);
                else
                    _paused_at = position();
                _paused = !_paused;
                break;
            case play_key::back:
                seek(position() - _o.seek_step);
                moved = true;
                break;
            case play_key::forward:
                seek(position() + _o.seek_step);
                moved = true;
                break;
            }
        }
        return moved;
    }

    void seek(double to) {
        // Past either end the target stops at that end: 58 s plus 5 s in a 60 s recording gives 60
        // s, which plays the last record again.
        to = std::clamp(to, 0.0, _length);
        // Finds the first record at or after the target by binary search, which needs the records
        // in time order. As the target is at most _length, there is one to find.
        _next =
            static_cast<size_t>(std::lower_bound(_records.begin(), _records.end(), to,
                                                 [this](const recorded_packet& r, double at) { return offset(r) < at; })
                                - _records.begin());
        // While paused the clock isn't used, so the stored position moves instead and playback
        // stays paused.
        if (_paused)
            _paused_at = to;
        else
            restart_clock(to);
    }

    void show_progress() {
        if (!_keys.active()) return;
        const double now = monotonic_seconds();
        // At most ten updates a second, however often the wait loop comes round.
        if (now - _shown < 0.1) return;
        _shown = now;
        std::fprintf(stderr, "\r%8.1f / %.1f s  %-7s  %zu/%zu  (space pause, <- -> %g s, q quit) ",
                     std::min(position(), _length), _length, _paused ? "paused" : "playing", _next, _records.size(),
                     _o.seek_step);
        std::fflush(stderr);
    }

    void publish(const recorded_packet& rec) {
        // run_play has made a publisher for each record's topic; without one this entry would be
        // null.
        auto& pub = _out[rec.topic];
        // Set for each record, as records of one topic share a publisher but each carries its own
        // flag.
        pub->set_droppable(rec.droppable);
        (void)pub->publish(rec.msg_data != nullptr
                               ? vantel::bson(bson_new_from_data(rec.msg_data, rec.msg_length), true)
                               : vantel::bson());
        (void)vantel::spinner::spin_once();
    }

    const std::vector<recorded_packet>& _records;
    publishers& _out;
    const play_options& _o;
    const double _first, _length;
    play_keys _keys;
    size_t _next = 0;
    double _origin = 0;
    bool _paused = false;
    double _paused_at = 0;
    bool _quit = false;
    double _shown = 0;
};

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
        if (o.topics.empty() || matches_any(o.topics, rec.topic)) records.push_back(rec);
    }
    // The player reads the first and last record, so an empty selection must end here.
    if (records.empty()) {
        std::fprintf(stderr, "vantel play: %s holds no packet to play\n", o.path.c_str());
        return exit_failure;
    }

    auto node = join_gateway("vantel-play");
    if (!node) return exit_failure;
    publishers out;
    for (const auto& rec : records)
        if (!out[rec.topic]) out[rec.topic] = node->advertise(rec.topic);
    // The waits run one after another and add up: three topics without subscribers can take 6 s at
    // the default. Playback starts whatever the outcome.
    for (auto& [topic, pub] : out) wait_for_subscribers(*pub, milliseconds(o.timeout));

    // The player is a temporary, so its keys give the terminal back before the flush starts.
    player(records, out, o).run();
    flush(*node, std::chrono::seconds(2));
    return 0;
}

} // namespace

command add_play(CLI::App& tool) {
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
    app->add_option("--seek-step", o->seek_step, "Seconds the arrow keys move on a terminal")
        ->capture_default_str()
        ->check(positive());
    app->footer("On a terminal: space pauses and resumes, left and right arrows (or ',' and '.') seek, q quits, and\n"
                "a progress line shows the position. Otherwise standard input is left alone.\n"
                "Exit status 1 when the file cannot be read, is not a recording or is cut short.");
    return {app, [o] { return run_play(*o); }};
}

} // namespace vantel_tool
