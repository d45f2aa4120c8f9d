/*
 * Prints a failed result's code and message to stderr, then aborts the process.
 */
#include <vantel/result.hpp>

#include <cstdio>
#include <cstdlib>

namespace vantel {

void result_assertion_failure(uint32_t code, const std::string& message) {
    std::fprintf(stderr, "RESULT ASSERTION ERROR (%u): %s\n", code, message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace vantel
