/*
 * Logs a failed result assertion with its code and message, then aborts the process.
 */
#include <vantel/log.hpp>
#include <vantel/result.hpp>

#include <cstdlib>

namespace vantel {

void result_assertion_failure(uint32_t code, const std::string& message) {
    log::error("RESULT ASSERTION ERROR (" + std::to_string(code) + "): " + message);
    std::abort();
}

} // namespace vantel
