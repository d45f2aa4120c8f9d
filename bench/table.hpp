#pragma once
// `pellar-bench table RESULTS.json [MORE.json...]`: the README's benchmark table, and the
// bus's goals against the figures of the same run, in markdown, from the results files of
// `pellar-bench run`. Every ratio it shows is computed here, so none is written by hand.

#include <string>
#include <vector>

namespace bench {

int run_table(const std::vector<std::string>& files);

} // namespace bench
