/*
 * Measures how regularly documents arrive on each topic. `run_hz` hands two callbacks to
 * `run_windows`: one stores the arrival time of each document under its topic, the other reports a
 * topic's window and empties its list. Both share the `arrivals` map, which lives as long as the
 * call.
 */
#include "commands.hpp"
#include "window_report.hpp"

#include <cstdio>
#include <map>

namespace vantel_tool {

namespace {

// Rate and spread of the arrival times of one window.
void report(const std::string& topic, const std::vector<double>& arrivals, double window) {
    // An interval needs two arrivals; with fewer there is just a count to print.
    if (arrivals.size() < 2) {
        std::printf("%s: %zu messages in %.1f s\n", topic.c_str(), arrivals.size(), window);
        return;
    }
    std::vector<double> gaps;
    // Arrivals at 0, 0.1 and 0.2 s give two gaps of 0.1 s, hence a mean of 100 ms and 10 Hz. The
    // rate comes from the gaps and not from the window's length.
    for (size_t i = 1; i < arrivals.size(); ++i) gaps.push_back(arrivals[i] - arrivals[i - 1]);
    const spread s = spread_of(gaps);
    std::printf("%s: %.2f Hz, interval mean %.3f ms, std dev %.3f ms, min %.3f ms, max %.3f ms (%zu messages)\n",
                topic.c_str(), 1.0 / s.mean, s.mean * 1e3, s.deviation * 1e3, s.least * 1e3, s.largest * 1e3,
                arrivals.size());
}

int run_hz(const window_options& o) {
    std::map<std::string, std::vector<double>> arrivals;
    const auto on_document = [&](const std::string& topic, const vantel::bson&) {
        arrivals[topic].push_back(monotonic_seconds());
    };
    const auto report_window = [&](const std::string& topic, double window) {
        report(topic, arrivals[topic], window);
        // Each window starts empty, so the gap between its first arrival and the last one of the
        // window before is not measured.
        arrivals[topic].clear();
    };
    return run_windows("vantel-hz", o, false, on_document, report_window);
}

} // namespace

command add_hz(CLI::App& tool) {
    auto o = std::make_shared<window_options>();
    CLI::App* app = tool.add_subcommand("hz", "Print the rate and spread of arrivals of TOPICS once per window");
    add_window_options(app, *o);
    return {app, [o] { return run_hz(*o); }};
}

} // namespace vantel_tool
