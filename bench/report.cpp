/*
 * Collects figures, each with a value per system, and puts them out as an aligned table or as JSON
 * that it can read back. Figures are joined by name, so values added at different times or read
 * from several files land in one row, and rows keep the order in which their names first came. The
 * ratios to the best peer and to the floor are worked out from the stored values at output time,
 * with 0 standing for a missing one.
 */
#include "report.hpp"

#include <bson/bson.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace bench {

namespace {

// Prefixes are matched, so variants such as "vantel-tcp" and "floor-tcp" are no peers either.
bool is_peer(const std::string& system) { return system.rfind("vantel", 0) != 0 && system.rfind("floor", 0) != 0; }

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        // Control characters are dropped, not escaped. The cast matters where char is signed: the
        // bytes of UTF-8 text above 0x7F would be negative there and be dropped too.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

// JSON has no NaN nor infinity: a figure that came out as one was not measured.
double finite(double v) { return std::isfinite(v) ? v : 0; }

void print_value(const figure& f, const std::string& s) {
    if (f.values.count(s))
        std::printf("%12.1f", f.values.at(s));
    else
        std::printf("%12s", "-");
}

void print_ratio(double r) {
    // Zero is how vantel_ratio says that a side is missing. Thirteen columns and the "x" fill the
    // same fourteen as the dash.
    if (r > 0)
        std::printf("%13.2fx", r);
    else
        std::printf("%14s", "-");
}

double floor_of(const figure& f) { return f.values.count("floor") ? f.values.at("floor") : 0; }

} // namespace

double best_peer(const figure& f) {
    double best = 0;
    for (const auto& [s, v] : f.values) {
        // A value of zero or less counts as missing, which leaves 0 free to mean that no best has
        // been found yet. Of 80, 120 and 0 the result is 80 when lower is better and 120 when
        // higher is.
        if (!is_peer(s) || v <= 0) continue;
        if (best == 0 || (f.lower_is_better ? v < best : v > best)) best = v;
    }
    return best;
}

double vantel_ratio(const figure& f, double reference) {
    if (reference <= 0 || !f.values.count("vantel") || f.values.at("vantel") <= 0) return 0;
    // The plain quotient, whatever the direction: 50 us against 100 us gives 0.50, and 200 msg/s
    // against 100 gives 2.00.
    return f.values.at("vantel") / reference;
}

void report::add(const std::string& name, const std::string& unit, bool lower, const std::string& system, double v) {
    for (auto& f : _figures)
        if (f.name == name) {
            // Unit and direction stay as the first add of the name set them; a second value for
            // the same system replaces the first.
            f.values[system] = v;
            return;
        }
    _figures.push_back({name, unit, lower, {{system, v}}});
}

// The pointer goes into the vector, so a later add of a new name can leave it dangling.
const figure* report::find(const std::string& name) const {
    for (const auto& f : _figures)
        if (f.name == name) return &f;
    return nullptr;
}

// The caller's list picks and orders the system columns; the two floors are printed besides, so
// they do not belong in it.
void report::print(const std::vector<std::string>& systems) const {
    std::printf("\n%-52s", "figure");
    for (const auto& s : systems) std::printf("%12s", s.c_str());
    std::printf("%12s%12s%14s%14s\n", "floor", "floor-tcp", "vs best peer", "vs floor");
    for (const auto& f : _figures) {
        std::printf("%-52s", (f.name + " (" + f.unit + ")").c_str());
        for (const auto& s : systems) print_value(f, s);
        print_value(f, "floor");
        print_value(f, "floor-tcp");
        print_ratio(vantel_ratio(f, best_peer(f)));
        print_ratio(vantel_ratio(f, floor_of(f)));
        std::printf("\n");
    }
    for (const auto& [k, v] : _notes) std::printf("%s: %s\n", k.c_str(), v.c_str());
}

void report::write_json(const std::string& path) const {
    std::ofstream out(path);
    // The default of six digits would write 1234567.8 as 1.23457e+06.
    out << std::setprecision(10) << "{\n  \"figures\": [\n";
    for (size_t i = 0; i < _figures.size(); ++i) {
        const auto& f = _figures[i];
        out << "    {\"name\": " << quoted(f.name) << ", \"unit\": " << quoted(f.unit)
            << ", \"lower_is_better\": " << (f.lower_is_better ? "true" : "false") << ", \"values\": {";
        size_t j = 0;
        for (const auto& [s, v] : f.values) out << (j++ ? ", " : "") << quoted(s) << ": " << finite(v);
        out << "}, \"vantel_vs_best_peer\": " << finite(vantel_ratio(f, best_peer(f)))
            << ", \"vantel_vs_floor\": " << finite(vantel_ratio(f, floor_of(f))) << "}"
            << (i + 1 < _figures.size() ? "," : "") << "\n";
    }
    out << "  ],\n  \"notes\": {";
    size_t j = 0;
    for (const auto& [k, v] : _notes) out << (j++ ? ", " : "") << quoted(k) << ": " << quoted(v);
    out << "}\n}\n";
}

bool report::read_json(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    bson_error_t parse_error;
    bson_t doc;
    // The document is initialized only on success, so this early return has nothing to destroy;
    // the paths after it all reach bson_destroy.
    if (!bson_init_from_json(&doc, json.data(), static_cast<ssize_t>(json.size()), &parse_error)) {
        *error = path + " is not JSON: " + parse_error.message;
        return false;
    }
    bson_iter_t it, figures;
    bool ok =
        bson_iter_init_find(&it, &doc, "figures") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &figures);
    while (ok && bson_iter_next(&figures)) {
        bson_iter_t field;
        if (!BSON_ITER_HOLDS_DOCUMENT(&figures) || !bson_iter_recurse(&figures, &field)) {
            ok = false;
            break;
        }
        // Gathered whole before anything is added, since the keys may come in any order. A missing
        // unit or direction keeps the default, and unknown keys, such as the written ratios, are
        // passed over.
        figure f;
        bool named = false, valued = false;
        while (bson_iter_next(&field)) {
            const std::string key = bson_iter_key(&field);
            if (key == "name" && BSON_ITER_HOLDS_UTF8(&field)) {
                f.name = bson_iter_utf8(&field, nullptr);
                named = true;
            } else if (key == "unit" && BSON_ITER_HOLDS_UTF8(&field)) {
                f.unit = bson_iter_utf8(&field, nullptr);
            } else if (key == "lower_is_better" && BSON_ITER_HOLDS_BOOL(&field)) {
                f.lower_is_better = bson_iter_bool(&field);
            } else if (key == "values" && BSON_ITER_HOLDS_DOCUMENT(&field)) {
                bson_iter_t value;
                valued = bson_iter_recurse(&field, &value);
                while (valued && bson_iter_next(&value)) {
                    // A value of 12.0 is written as 12 and comes back as an integer, so integers
                    // are accepted beside doubles.
                    if (!BSON_ITER_HOLDS_NUMBER(&value)) {
                        valued = false;
                        break;
                    }
                    f.values[bson_iter_key(&value)] = bson_iter_as_double(&value);
                }
            }
        }
        // A bad figure ends the loop, but the figures added before it stay in the report.
        ok = named && valued;
        // Into the figures read so far: a second results file adds its systems' values.
        for (const auto& [system, v] : f.values)
            if (ok) add(f.name, f.unit, f.lower_is_better, system, v);
    }
    // Notes are optional, and one with a known key replaces the text held so far.
    if (ok && bson_iter_init_find(&it, &doc, "notes") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
        bson_iter_t note;
        if (bson_iter_recurse(&it, &note))
            while (bson_iter_next(&note))
                if (BSON_ITER_HOLDS_UTF8(&note)) _notes[bson_iter_key(&note)] = bson_iter_utf8(&note, nullptr);
    }
    bson_destroy(&doc);
    if (!ok) *error = path + " has no list of figures, each with a name and numeric values by system";
    return ok;
}

} // namespace bench
