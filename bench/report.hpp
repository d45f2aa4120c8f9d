#pragma once
// The figures of a run: a value per system for each, printed as a table and kept as JSON,
// from which `pellar-bench table` renders the README's table.

#include <map>
#include <string>
#include <vector>

namespace bench {

// One figure: a value per system ("floor" and "floor-tcp" for the floors), and which
// direction is better.
struct figure {
    std::string name;
    std::string unit;
    bool lower_is_better = true;
    std::map<std::string, double> values;
};

// The best value of the peers (every system but this bus and the floors); 0 when none has one.
double best_peer(const figure& f);
// vantel's value divided by `reference`; 0 when either is missing.
double vantel_ratio(const figure& f, double reference);

class report {
public:
    void add(const std::string& name, const std::string& unit, bool lower, const std::string& system, double v);
    void note(const std::string& key, const std::string& text) { _notes[key] = text; }

    void print(const std::vector<std::string>& systems) const;
    void write_json(const std::string& path) const;
    // Adds what write_json wrote to the figures; false, with a message, when the file is not
    // such a file.
    bool read_json(const std::string& path, std::string* error);

    const std::vector<figure>& figures() const { return _figures; }
    const std::map<std::string, std::string>& notes() const { return _notes; }
    const figure* find(const std::string& name) const;

private:
    std::vector<figure> _figures;
    std::map<std::string, std::string> _notes;
};

} // namespace bench
