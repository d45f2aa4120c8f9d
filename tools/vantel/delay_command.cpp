#include "commands.hpp"
#include "window_report.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace vantel_tool {

namespace {

// A stamp this close to this machine's clock is taken to be on it.
constexpr double wall_clock_window = 24 * 3600;

// A packet's stamp in seconds; empty when it has none.
std::optional<double> stamp_of(const bson_t* packet) {
    bson_iter_t seconds, micros;
    if (packet == nullptr || !bson_iter_init(&seconds, packet)
        || !bson_iter_find_descendant(&seconds, "meta.stamp.seconds", &seconds) || !BSON_ITER_HOLDS_INT32(&seconds)
        || !bson_iter_init(&micros, packet) || !bson_iter_find_descendant(&micros, "meta.stamp.microseconds", &micros)
        || !BSON_ITER_HOLDS_INT32(&micros))
        return std::nullopt;
    // As unsigned: the bus clock's seconds wrap rather than go negative.
    return static_cast<double>(static_cast<uint32_t>(bson_iter_int32(&seconds))) + bson_iter_int32(&micros) * 1e-6;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The age of a stamp. A stamp on the wall clock is compared with this machine's clock; one
// on a bus clock that counts from the bus's start, with that clock as this tool keeps it,
// as every node does: the newest stamp heard, advanced by the time since it was heard.
class stamp_ages {
public:
    double age(double stamp) {
        const double wall = wall_seconds();
        if (std::fabs(wall - stamp) < wall_clock_window) return wall - stamp;
        const double now = monotonic_seconds();
        if (!_newest || stamp > *_newest + (now - _heard)) {
            _newest = stamp;
            _heard = now;
        }
        return *_newest + (now - _heard) - stamp;
    }

private:
    std::optional<double> _newest;
    double _heard = 0;
};

int run_delay(const window_options& o) {
    std::map<std::string, std::vector<double>> ages;
    stamp_ages clock;
    const auto on_packet = [&](const std::string& topic, const vantel::bson& packet) {
        if (const auto stamp = stamp_of(packet.raw())) ages[topic].push_back(clock.age(*stamp));
    };
    const auto report = [&](const std::string& topic, double window) {
        std::vector<double>& in_window = ages[topic];
        if (in_window.empty()) {
            std::printf("%s: no stamped messages in %.1f s\n", topic.c_str(), window);
        } else {
            const spread s = spread_of(in_window);
            std::printf("%s: delay mean %.3f ms, std dev %.3f ms, min %.3f ms, max %.3f ms (%zu messages)\n",
                        topic.c_str(), s.mean * 1e3, s.deviation * 1e3, s.least * 1e3, s.largest * 1e3,
                        in_window.size());
        }
        in_window.clear();
    };
    return run_windows("vantel-delay", o, true, on_packet, report);
}

} // namespace

command add_delay(CLI::App& tool) {
    auto o = std::make_shared<window_options>();
    CLI::App* app =
        tool.add_subcommand("delay", "Print the age of the documents of TOPICS by their stamps, once per window");
    add_window_options(app, *o);
    app->footer("A stamp within a day of this machine's clock is compared with it; any other (a bus clock counting\n"
                "from the gateway's start) with the bus clock as this tool follows it: the newest stamp heard,\n"
                "advanced by the time since. Example: vantel delay robot/robot_states -n 3");
    return {app, [o] { return run_delay(*o); }};
}

} // namespace vantel_tool
