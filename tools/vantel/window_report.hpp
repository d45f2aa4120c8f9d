#pragma once
// The loop `vantel hz`-like commands share: watch topics, and once per window report each
// topic named or seen so far.

#include "cli.hpp"
#include "topic_watch.hpp"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace vantel_tool {

struct window_options {
    std::vector<std::string> topics;
    unsigned count = 0;
    double window = 1;
    double timeout = 0;
};

// The topics positional and --count, --window, --timeout.
void add_window_options(CLI::App* app, window_options& o);

// Until --count windows, --timeout or SIGINT: `on_document` for each document (the whole
// packet when `packed`), then at each window's end `report(topic, seconds the window lasted)`
// for every plain topic named and every topic a pattern found, in order.
int run_windows(const std::string& node_name, const window_options& o, bool packed,
                const topic_watch::handler& on_document,
                const std::function<void(const std::string& topic, double window)>& report);

// Mean, population standard deviation, least and largest of `values` (not empty).
struct spread {
    double mean = 0, deviation = 0, least = 0, largest = 0;
};
spread spread_of(const std::vector<double>& values);

} // namespace vantel_tool
