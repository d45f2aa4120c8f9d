#pragma once
// `pellar-bench run`: every workload on this project and on its peers, in one run.

#include <string>

namespace bench {

struct run_options {
    bool quick = false; // a smoke run of a few seconds
    std::string results = "bench-results.json";
    std::string plot; // PNG of the latency distributions; empty: none
    std::string self; // path of this program, to start its roles
};

int run_all(const run_options& options);

// The safety rows alone (`pellar-bench safety [--quick]`): a gateway of its own, the
// simulator, and one line per row.
int run_safety(bool quick);

} // namespace bench
