#pragma once
// `pellar-bench scale`: the bus with many nodes and large documents, beside mosquitto where
// it has an equivalent. Prints one table of rows for the README.
//   pellar-bench scale [--quick]
// `pellar-bench group ...` is the process that hosts many clients of one kind.

#include <string>
#include <vector>

namespace bench {

int run_scale(const std::string& self, bool quick);
int run_group(const std::vector<std::string>& args);

} // namespace bench
