#include "commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantel_tool {

namespace {

// Rate and spread of the arrival times of one window.
void report(const std::string& topic, const std::vector<double>& arrivals, double window) {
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
    const double spread = std::sqrt(variance / static_cast<double>(gaps.size()));
    const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
    std::printf("%s: %.2f Hz, interval mean %.3f ms, std dev %.3f ms, min %.3f ms, max %.3f ms (%zu messages)\n",
                topic.c_str(), 1.0 / mean, mean * 1e3, spread * 1e3, *low * 1e3, *high * 1e3, arrivals.size());
}

} // namespace

int run_hz(const std::vector<std::string>& words) {
    arguments args(words, {});
    args.only({"--count"});
    if (args.positional().size() != 1) throw usage_error("hz needs exactly one TOPIC");
    const double reports = args.number("--count", 0);
    const std::string& topic = args.positional()[0];

    auto node = join_gateway("vantel-hz");
    if (!node) return exit_no_gateway;
    std::vector<double> arrivals;
    auto sub = node->subscribe(topic, [&](const vantel::bson&, void*) { arrivals.push_back(monotonic_seconds()); },
                               nullptr);
    for (double done = 0; !vantel::should_exit() && (reports == 0 || done < reports); ++done) {
        const double start = monotonic_seconds();
        spin_for(std::chrono::seconds(1));
        report(topic, arrivals, monotonic_seconds() - start);
        std::fflush(stdout);
        arrivals.clear();
    }
    return 0;
}

} // namespace vantel_tool
