/*
 * Measures how regularly messages of a topic arrive and prints one line per topic and window. The
 * watch's callback stores the local arrival time under the topic's name; after each window the
 * lists are turned into rate and spread, then emptied. Times come from the monotonic clock when
 * the callback runs, not from stamps inside the messages.
 */
#include "commands.hpp"
#include "topic_watch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace vantel_tool {

namespace {

struct hz_options {
    std::string topic;
    unsigned count = 0;
    double window = 1;
    double timeout = 0;
};

// Rate and spread of the arrival times of one window.
void report(const std::string& topic, const std::vector<double>& arrivals, double window) {
    // One arrival has no interval, so a topic slower than the window shows only its message count
    // and the window's measured length.
    if (arrivals.size() < 2) {
        std::printf("%s: %zu messages in %.1f s\n", topic.c_str(), arrivals.size(), window);
        return;
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i) gaps.push_back(arrivals[i] - arrivals[i - 1]);
    double mean = 0;
    for (double g : gaps) mean += g;
    mean /= static_cast<double>(gaps.size());
    double variance = 0;
    for (double g : gaps) variance += (g - mean) * (g - mean);
    // Divides by the number of gaps, not by one less. Arrivals at 0, 0.1 and 0.3 s have gaps of
    // 100 and 200 ms: mean 150 ms, 6.67 Hz, std dev 50 ms.
    const double spread = std::sqrt(variance / static_cast<double>(gaps.size()));
    const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
    std::printf("%s: %.2f Hz, interval mean %.3f ms, std dev %.3f ms, min %.3f ms, max %.3f ms (%zu messages)\n",
                topic.c_str(), 1.0 / mean, mean * 1e3, spread * 1e3, *low * 1e3, *high * 1e3, arrivals.size());
}

int run_hz(const hz_options& o) {
    std::map<std::string, std::vector<double>> arrivals;
    topic_watch watch({o.topic}, false, [&](const std::string& topic, const vantel::bson&) {
        arrivals[topic].push_back(monotonic_seconds());
    });
    auto node = join_gateway("vantel-hz", [&](vantel::node& n) { watch.attach(n); });
    if (!node) return exit_failure;

    const double begun = monotonic_seconds();
    const auto timed_out = [&] { return o.timeout > 0 && monotonic_seconds() - begun >= o.timeout; };
    // A timeout or signal also ends the window in progress, which is still reported: with a window
    // of 1 s and a timeout of 2.5 s the third report covers about half a second.
    for (unsigned done = 0; !vantel::should_exit() && !timed_out() && (o.count == 0 || done < o.count); ++done) {
        const double start = monotonic_seconds();
        while (monotonic_seconds() - start < o.window && !vantel::should_exit() && !timed_out()) {
            spin_for(std::chrono::milliseconds(50));
            watch.update(*node);
        }
        const double window = monotonic_seconds() - start;
        // Creates an empty entry so that a silent topic is still reported, with 0 messages. A
        // pattern's topics appear only after their first message.
        if (!is_pattern(o.topic)) arrivals[o.topic];
        for (auto& [topic, times] : arrivals) {
            report(topic, times, window);
            // Keeps the topic but drops its times, so the gap across two windows is never counted.
            times.clear();
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

command add_hz(CLI::App& tool) {
    auto o = std::make_shared<hz_options>();
    CLI::App* app = tool.add_subcommand("hz", "Print the rate and spread of arrivals of TOPIC once per window");
    app->add_option("topic", o->topic, "Topic name, or a pattern such as 'robot/*' (one line per topic)")->required();
    app->add_option("-n,--count", o->count, "Stop after N reports")->check(positive());
    app->add_option("-w,--window", o->window, "Seconds per report")->capture_default_str()->check(positive());
    app->add_option("--timeout", o->timeout, "Stop after SECONDS")->check(positive());
    return {app, [o] { return run_hz(*o); }};
}

} // namespace vantel_tool
