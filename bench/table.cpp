/*
 * Turns result files into two Markdown tables. run_table() loads the files into one report;
 * print_table() then sets the systems side by side with their ratios, and print_goals() judges
 * vantel's figures against references. What is printed is driven by the tables `columns`, `rows`
 * and `goals`, whose figure names are keys for the report's find(). A name that differs from the
 * one in the results gives a gap and not an error. Throughout, a value or ratio of 0 means that
 * there is nothing to compare.
 */
#include "table.hpp"

#include "report.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace {

// `system` is the key under which a figure stores its value, `heading` the text printed above it;
// only the key has to match the results.
struct column {
    const char* system;
    const char* heading;
};

// In this order; one that no row has a value for is left out.
const std::vector<column> columns = {
    {"vantel", "vantel"},     {"vantel-tcp", "vantel over TCP"},
    {"mqtt", "mosquitto"},    {"mqtt-unix", "mosquitto, Unix socket"},
    {"zmq", "ZeroMQ"},        {"zmq-ipc", "ZeroMQ, ipc"},
    {"nats", "NATS"},         {"dds", "Cyclone DDS"},
    {"floor", "floor, Unix"}, {"floor-tcp", "floor, TCP"},
};

// A row of the table: its label and the figures its cells show, joined by " / ".
struct row {
    std::string label;
    // Names to look up in the report. Their order is the order of the parts in a cell, so it must
    // follow the order in the label.
    std::vector<std::string> figures;
};

// Printed in this order. Cells hold bare numbers, so the unit belongs in the label and has to fit
// the unit of the stored values.
const std::vector<row> rows = {
    {"one-way latency, 64 B at 200/s, p50 / p99 (µs)", {"latency 64 B at 200/s p50", "latency 64 B at 200/s p99"}},
    {"one-way latency, 64 B at 5000/s, p50 / p99 (µs)", {"latency 64 B at 5000/s p50", "latency 64 B at 5000/s p99"}},
    {"publish call at 5000/s, p99.9 (µs)", {"publish call p99.9, 64 B at 5000/s"}},
    {"fan-out to 16 subscribers at 1000/s, p50 / p99 (µs)",
     {"fan-out 16 subs, 1000/s p50", "fan-out 16 subs, 1000/s p99"}},
    {"fan-out to 4 subscribers at 1000/s, p50 / p99 (µs)",
     {"fan-out 4 subs, 1000/s p50", "fan-out 4 subs, 1000/s p99"}},
    {"first message after 300 ms idle, p50 (µs)", {"first message after 300 ms idle p50"}},
    {"4 KiB at 2000/s, p99 alone / beside 10 subscribers that never read (µs)",
     {"4 KiB at 2000/s p99, alone", "4 KiB at 2000/s p99, 10 never-reading subs"}},
    {"publish call beside 10 subscribers that never read, p99.9 (µs)", {"publish call p99.9, 10 never-reading subs"}},
    {"achieved lossless rate, 64 B (msg/s)", {"achieved lossless rate 64 B"}},
    {"64 B offered flat out: achieved (msg/s) / loss (%)", {"flat-out 64 B: achieved", "flat-out 64 B: loss"}},
    {"achieved lossless rate, 16 KiB (msg/s)", {"achieved lossless rate 16 KiB"}},
    {"achieved lossless rate, 1 MiB (msg/s)", {"achieved lossless rate 1 MiB"}},
    {"publishers joining during traffic, one subscriber: p50 / p99 (µs)",
     {"publishers joining during traffic, one subscriber p50",
      "publishers joining during traffic, one subscriber p99"}},
    {"clients joining at once: joined / wall time (ms) / broker CPU (s)",
     {"clients joining at once: joined", "clients joining at once: wall time", "clients joining at once: broker CPU"}},
    {"broker memory with the clients idle (MB) / per idle client (kB)",
     {"broker memory with the clients idle", "broker memory per idle client"}},
    {"one-shot publish on a plain topic (`vantel pub -n 1`, mosquitto_pub): spawn to exit, p50 / p99 (µs)",
     {"one-shot publish, plain topic: spawn to exit p50", "one-shot publish, plain topic: spawn to exit p99"}},
    {"`vantel pub -n 1` motor command: spawn to the PWM register, p50 / p99 (µs)",
     {"vantel pub -n 1: spawn to the PWM register p50", "vantel pub -n 1: spawn to the PWM register p99"}},
    {"`vantel pub -n 1` motor command: spawn to exit, p50 (µs)", {"vantel pub -n 1: motor command spawn to exit p50"}},
    {"droppable overload, as fast as possible: delivered, newest delivered lag (documents)",
     {"droppable overload: delivered", "droppable overload: newest lag"}},
    {"vanteld idle, 1 link: voluntary context switches/s / CPU (%)",
     {"vanteld idle wake-ups, 1 link", "vanteld idle CPU, 1 link"}},
    {"vanteld idle, 100 links: voluntary context switches/s / CPU (%)",
     {"vanteld idle wake-ups, 100 links", "vanteld idle CPU, 100 links"}},
    {"torbank cycles/s at the default delay / at \"update_delay\" 0",
     {"torbank cycles/s, default delay", "torbank cycles/s, update_delay 0"}},
    {"torbank CPU per cycle, default / 0 delay (µs)",
     {"torbank CPU per cycle, default delay", "torbank CPU per cycle, update_delay 0"}},
    {"torbank CPU at the default delay (%)", {"torbank CPU at default delay"}},
    {"motor command to PWM register, p50 / p99 (µs)", {"command to register p50", "command to register p99"}},
    {"script: publish / deliver (documents/s)", {"script publishes", "script deliveries"}},
    {"robot program killed (SIGKILL) to all motors still, p50 / p99 (µs)",
     {"program death to motors still p50", "program death to motors still p99"}},
    {"bus client killed to its motor still, p50 / p99 (µs)",
     {"bus client death to its motor still p50", "bus client death to its motor still p99"}},
    {"stop-all command to all motors still, p50 / p99 (µs)",
     {"stop-all command to motors still p50", "stop-all command to motors still p99"}},
    {"motor under a 200 ms lease, never renewed, to still, p50 / p99 (µs)",
     {"leased motor (200 ms) to still p50", "leased motor (200 ms) to still p99"}},
    {"world CPU per simulated second, maze (µs)", {"world CPU per simulated second, maze"}},
};

// Gives fewer decimals to larger numbers: 250.4 becomes "250", 42.37 "42.4" and 3.14159 "3.14",
// while zero is a plain "0". The size is judged before rounding, so 99.96 prints as "100.0".
std::string number(double v) {
    char text[32];
    const double a = std::fabs(v);
    std::snprintf(text, sizeof text, a >= 100 || a == 0 ? "%.0f" : a >= 10 ? "%.1f" : "%.2f", v);
    return text;
}

std::string times(double r) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", r);
    return text;
}

// The row's figures that the results have; empty when none.
std::vector<const figure*> figures_of(const report& rep, const row& r) {
    // A missing figure keeps its place as a null, so that the parts stay in line with the label.
    // When all are missing the result is an empty vector, which tells print_table() to leave the
    // row out.
    std::vector<const figure*> out;
    bool any = false;
    for (const auto& name : r.figures) {
        out.push_back(rep.find(name));
        any = any || out.back() != nullptr;
    }
    return any ? out : std::vector<const figure*>();
}

// Joins one part per figure, with "-" for a part that has no value: a p50 of 12.3 without a p99
// gives "12.3 / -". A cell without any value is empty instead of a run of dashes. `of` is not
// called for a null figure and may return an empty text to say it has no value.
std::string cell(const std::vector<const figure*>& figures, const std::function<std::string(const figure&)>& of) {
    std::string text;
    bool any = false;
    for (size_t i = 0; i < figures.size(); ++i) {
        const std::string part = figures[i] ? of(*figures[i]) : "";
        any = any || !part.empty();
        text += (i ? " / " : "") + (part.empty() ? std::string("-") : part);
    }
    return any ? text : "";
}

void print_table(const report& rep) {
    // The columns have to be settled before the header is printed, so the rows are gone through
    // once here and again for output.
    std::vector<column> shown;
    for (const auto& c : columns) {
        bool used = false;
        for (const auto& r : rows)
            for (const figure* f : figures_of(rep, r)) used = used || (f && f->values.count(c.system));
        if (used) shown.push_back(c);
    }
    std::printf("| figure |");
    for (const auto& c : shown) std::printf(" %s |", c.heading);
    std::printf(" vantel / best peer | vantel / floor |\n|---|");
    // The header line above already ends with the separator of the label column. This adds one for
    // each shown system and two for the ratio columns; three systems make five.
    for (size_t i = 0; i < shown.size() + 2; ++i) std::printf("---|");
    std::printf("\n");
    for (const auto& r : rows) {
        const auto figures = figures_of(rep, r);
        if (figures.empty()) continue;
        std::printf("| %s |", r.label.c_str());
        for (const auto& c : shown)
            std::printf(" %s |", cell(figures, [&](const figure& f) {
                                     return f.values.count(c.system) ? number(f.values.at(c.system)) : "";
                                 }).c_str());
        // Turns a function that finds a reference value into one that writes the ratio for a cell.
        // `reference` is captured by value because the returned function outlives the parameter. A
        // ratio of 0 or less gives an empty text, which cell() shows as a gap.
        const auto ratio_to = [](const std::function<double(const figure&)>& reference) {
            return [reference](const figure& f) {
                const double r = vantel_ratio(f, reference(f));
                return r > 0 ? times(r) : std::string();
            };
        };
        std::printf(" %s |", cell(figures, ratio_to(best_peer)).c_str());
        // Compares with the "floor" entry alone, not with "floor-tcp"; 0 stands for a missing one.
        std::printf(" %s |\n",
                    cell(figures,
                         ratio_to([](const figure& f) { return f.values.count("floor") ? f.values.at("floor") : 0.0; }))
                        .c_str());
    }
}

struct reference_value {
    // 0 means that the results have no such value; print_goals() then reports the goal as not
    // measured.
    double value = 0;
    std::string label;     // the system it is from
    bool absolute = false; // a fixed bound rather than a system's figure
};

// One goal of the bus: vantel's figure against a reference, met when the ratio is within the bound.
struct goal {
    std::string text;
    std::string name;  // the figure
    // Only text: the verdict comes from `at_most` and `limit`, so a changed limit must be changed
    // here too.
    std::string bound; // how the ratio is judged, as printed
    // The reference value and what it is; 0 when the results lack it.
    std::function<reference_value(const figure&)> reference;
    // The defaults describe "no more than the reference", which is why goals of that form leave
    // out the last two fields.
    bool at_most = true; // the ratio must be at most `limit` (else at least)
    double limit = 1;
};

// A missing system gives 0 and so an unmeasured goal, not a failed one.
reference_value of_system(const figure& f, const std::string& system, const std::string& label) {
    return {f.values.count(system) ? f.values.at(system) : 0, label, false};
}

// The best of the brokered peers (every peer but Cyclone DDS).
reference_value best_brokered(const figure& f) {
    // Works on a copy, since the report's own figure must keep its Cyclone DDS value for the other
    // goals.
    figure brokered = f;
    brokered.values.erase("dds");
    // best_peer() gives a number without a name, so the loop looks for the system that holds
    // exactly this value. The prefix tests pass over vantel and the floors in both their variants,
    // which could hold the same number without being a peer. On a tie the first system found is
    // named.
    const double best = best_peer(brokered);
    for (const auto& [s, v] : brokered.values)
        if (v == best && best > 0 && s.rfind("vantel", 0) != 0 && s.rfind("floor", 0) != 0) return {best, s, false};
    return {};
}

// The same search over all peers, Cyclone DDS included. Without a peer value the default result
// has the value 0.
reference_value best_of_peers(const figure& f) {
    const double best = best_peer(f);
    for (const auto& [s, v] : f.values)
        if (v == best && best > 0 && s.rfind("vantel", 0) != 0 && s.rfind("floor", 0) != 0) return {best, s, false};
    return {};
}

// Puts a fixed bound in the place of a system's value, so that it can be judged by the same ratio
// as the rest, with a limit of 1.
reference_value fixed(double v) { return {v, "", true}; }

void print_goals(const report& rep) {
    const std::string p200 = "latency 64 B at 200/s", p5000 = "latency 64 B at 5000/s";
    const auto dds = [](const figure& f) { return of_system(f, "dds", "dds"); };
    const auto unix_floor = [](const figure& f) { return of_system(f, "floor", "floor"); };
    const figure* lossless = rep.find("achieved lossless rate 64 B");
    // Fetched ahead because a goal's reference function is handed only its own figure, and the
    // flat-out goal needs this other one. It stays 0 when the results lack it.
    const double vantel_lossless = lossless && lossless->values.count("vantel") ? lossless->values.at("vantel") : 0;
    // The fields are filled by position, so their order in `goal` matters. The bounds read the
    // ratio as vantel's value over the reference: 28 µs against a floor of 20 µs is 1.40x and
    // meets a limit of 1.5, and 800 ms against a fixed 1000 ms is 0.8 and meets a limit of 1.
    const std::vector<goal> goals = {
        {"64 B lossless rate at least the best peer's", "achieved lossless rate 64 B", ">= 1.00x", best_of_peers, false,
         1},
        {"64 B flat-out achieved rate within 10 % of vantel's lossless rate", "flat-out 64 B: achieved", ">= 0.90x",
         [=](const figure&) {
             return reference_value{vantel_lossless, "vantel lossless", false};
         },
         false, 0.9},
        {"p50 at 200/s at most Cyclone DDS's", p200 + " p50", "<= 1.00x", dds},
        {"p50 at 200/s at most 1.5x the two-hop Unix floor", p200 + " p50", "<= 1.50x", unix_floor, true, 1.5},
        {"p50 at 5000/s at most Cyclone DDS's", p5000 + " p50", "<= 1.00x", dds},
        {"p50 at 5000/s at most 1.5x the two-hop Unix floor", p5000 + " p50", "<= 1.50x", unix_floor, true, 1.5},
        {"p99 at 200/s at most the best brokered peer's", p200 + " p99", "<= 1.00x", best_brokered},
        {"p99 at 5000/s at most the best brokered peer's", p5000 + " p99", "<= 1.00x", best_brokered},
        {"publishers joining during traffic: p99 at most 2x NATS's",
         "publishers joining during traffic, one subscriber p99", "<= 2.00x",
         [](const figure& f) { return of_system(f, "nats", "nats"); }, true, 2},
        {"clients joining at once: under 1 s of wall time", "clients joining at once: wall time", "<= 1000 ms",
         [](const figure&) { return fixed(1000); }, true, 1},
        {"clients joining at once: under 0.5 s of gateway CPU", "clients joining at once: broker CPU", "<= 0.5 s",
         [](const figure&) { return fixed(0.5); }, true, 1},
        {"gateway memory with the clients idle at most 2x mosquitto's", "broker memory with the clients idle",
         "<= 2.00x", [](const figure& f) { return of_system(f, "mqtt", "mqtt"); }, true, 2},
        {"`vantel pub -n 1` on a plain topic exits within 10 ms", "one-shot publish, plain topic: spawn to exit p50",
         "<= 10000 µs", [](const figure&) { return fixed(10000); }, true, 1},
        {"a motor command from it reaches the register within 5 ms", "vantel pub -n 1: spawn to the PWM register p50",
         "<= 5000 µs", [](const figure&) { return fixed(5000); }, true, 1},
    };
    // The leading empty line ends the first table; without it Markdown would take these lines as
    // more of its rows.
    std::printf("\n| goal | vantel | against | ratio | bound | met |\n|---|---|---|---|---|---|\n");
    for (const auto& g : goals) {
        const figure* f = rep.find(g.name);
        // Without a figure from vantel there is nothing to judge, but the goal is still listed
        // with its bound so that the gap shows.
        if (f == nullptr || !f->values.count("vantel")) {
            std::printf("| %s | - | | | %s | not measured |\n", g.text.c_str(), g.bound.c_str());
            continue;
        }
        const reference_value reference = g.reference(*f);
        const double ratio = vantel_ratio(*f, reference.value);
        // The test for a ratio above 0 matters for goals with an upper limit: a missing reference
        // would otherwise pass, as 0 lies below any limit.
        const bool met = ratio > 0 && (g.at_most ? ratio <= g.limit : ratio >= g.limit);
        // A fixed bound leaves this cell and the ratio empty, as the bound column already states
        // it. Otherwise the cell shows the value with its system, or "-" when there is none.
        const std::string against = reference.absolute ? ""
            : reference.value > 0                      ? number(reference.value) + " (" + reference.label + ")"
                                                       : "-";
        const std::string shown_ratio = reference.absolute || ratio <= 0 ? "" : times(ratio);
        std::printf("| %s | %s | %s | %s | %s | %s |\n", g.text.c_str(), number(f->values.at("vantel")).c_str(),
                    against.c_str(), shown_ratio.c_str(), g.bound.c_str(),
                    ratio > 0 ? (met ? "yes" : "no") : "not measured");
    }
}

} // namespace

int run_table(const std::vector<std::string>& files) {
    if (files.empty()) {
        std::fprintf(stderr, "usage: pellar-bench table RESULTS.json [MORE.json...]\n");
        return 2;
    }
    // All files are read into this one report, so results saved separately can share a table.
    report rep;
    for (const auto& file : files) {
        std::string error;
        // The first file that fails ends the run with 1, before anything is printed; a call
        // without files returns 2.
        if (!rep.read_json(file, &error)) {
            std::fprintf(stderr, "pellar-bench table: %s\n", error.c_str());
            return 1;
        }
    }
    print_table(rep);
    print_goals(rep);
    return 0;
}

} // namespace bench
