/*
 * Runs the periodic reporting loop for commands that measure topics, and computes the statistics
 * of a list of values. run_windows feeds documents to one callback as they arrive and calls the
 * other for the known topics when a window ends; what is gathered between two reports is up to
 * those callbacks.
 */
#include "window_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace vantel_tool {

void add_window_options(CLI::App* app, window_options& o) {
    app->add_option("topics", o.topics, "Topic names or patterns such as 'robot/*' or 'robot/#' (one line per topic)")
        ->required();
    app->add_option("-n,--count", o.count, "Stop after N reports")->check(positive());
    app->add_option("-w,--window", o.window, "Seconds per report")->capture_default_str()->check(positive());
    app->add_option("--timeout", o.timeout, "Stop after SECONDS")->check(positive());
}

int run_windows(const std::string& node_name, const window_options& o, bool packed,
                const topic_watch::handler& on_document,
                const std::function<void(const std::string& topic, double window)>& report) {
    std::set<std::string> shown;
    // Plain names are reported from the first window on, even if silent; a topic found by a
    // pattern enters with its first document.
    for (const auto& t : o.topics)
        if (!is_pattern(t)) shown.insert(t);
    topic_watch watch(o.topics, packed, [&](const std::string& topic, const vantel::bson& document) {
        shown.insert(topic);
        on_document(topic, document);
    });
    auto node = join_gateway(node_name, [&](vantel::node& n) { watch.attach(n); });
    if (!node) return exit_failure;

    const double begun = monotonic_seconds();
    const auto timed_out = [&] { return o.timeout > 0 && monotonic_seconds() - begun >= o.timeout; };
    for (unsigned done = 0; !vantel::should_exit() && !timed_out() && (o.count == 0 || done < o.count); ++done) {
        const double start = monotonic_seconds();
        while (monotonic_seconds() - start < o.window && !vantel::should_exit() && !timed_out()) {
            spin_for(std::chrono::milliseconds(50));
            watch.update(*node);
        }
        // Measured rather than taken from o.window: the 50 ms spins can overrun it, and a timeout
        // or exit request can cut it short. A shortened window is still reported.
        const double window = monotonic_seconds() - start;
        for (const auto& topic : shown) report(topic, window);
        std::fflush(stdout);
    }
    return 0;
}

// The deviation needs the finished mean, hence two passes: {1, 3} has mean 2, squares summing to 2
// and deviation sqrt(2 / 2) = 1. `values` must hold something, as the extremes are read from its
// elements.
spread spread_of(const std::vector<double>& values) {
    spread s;
    for (double v : values) s.mean += v;
    s.mean /= static_cast<double>(values.size());
    for (double v : values) s.deviation += (v - s.mean) * (v - s.mean);
    s.deviation = std::sqrt(s.deviation / static_cast<double>(values.size()));
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    s.least = *low;
    s.largest = *high;
    return s;
}

} // namespace vantel_tool
