/*
 * Implements the bw subcommand, which measures the traffic on topics. run_bw gives run_windows two
 * callbacks that share one map of packet sizes per topic: the first appends each packet's size,
 * the second prints the rate and spread for a topic and empties its list for the next window.
 */
#include "commands.hpp"
#include "window_report.hpp"

#include <cstdio>
#include <map>

namespace vantel_tool {

namespace {

// Bytes in decimal units, as network figures are given: "512 B", "1.61 KB", "2.05 MB".
std::string bytes_text(double bytes) {
    char text[32];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1e6)
        std::snprintf(text, sizeof text, "%.2f KB", bytes / 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f MB", bytes / 1e6);
    return text;
}

int run_bw(const window_options& o) {
    std::map<std::string, std::vector<double>> sizes;
    const auto on_packet = [&](const std::string& topic, const vantel::bson& packet) {
        // len is the size of the whole BSON packet in bytes. A packet without a document still
        // counts as a message, of 0 bytes.
        sizes[topic].push_back(packet.raw() != nullptr ? packet.raw()->len : 0);
    };
    const auto report = [&](const std::string& topic, double window) {
        // Indexing creates an empty list for a topic that has had no packet yet, which leads to
        // the "no messages" line.
        std::vector<double>& in_window = sizes[topic];
        if (in_window.empty()) {
            std::printf("%s: 0 B/s (no messages in %.1f s)\n", topic.c_str(), window);
            return;
        }
        double total = 0;
        for (double s : in_window) total += s;
        const spread s = spread_of(in_window);
        // The rate divides by the window's length, not by the message count: three packets of 500
        // B in 2 s give 750 B/s with a mean of 500 B.
        std::printf("%s: %s/s from %zu messages, mean %s, min %s, max %s\n", topic.c_str(),
                    bytes_text(total / window).c_str(), in_window.size(), bytes_text(s.mean).c_str(),
                    bytes_text(s.least).c_str(), bytes_text(s.largest).c_str());
        in_window.clear();
    };
    return run_windows("vantel-bw", o, true, on_packet, report);
}

} // namespace

command add_bw(CLI::App& tool) {
    auto o = std::make_shared<window_options>();
    CLI::App* app = tool.add_subcommand("bw", "Print the bytes per second of TOPICS once per window");
    add_window_options(app, *o);
    app->footer("Sizes are of whole packets as they travel (routing and document), in decimal units (1 KB = 1000 B).\n"
                "Example: vantel bw robot/robot_states -n 3");
    // The lambda shares ownership of the options, so they are still there when the command runs,
    // after this function has returned.
    return {app, [o] { return run_bw(*o); }};
}

} // namespace vantel_tool
