/*
 * Provides a sleep whose length an environment variable can stretch or shrink, a printed warning
 * for functions not yet implemented, and Ir calls that do nothing but print a notice.
 */
#include <pellar/ir.h>
#include <pellar/ir.hpp>
#include <pellar/util.h>
#include <vantel/log.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// PELLAR_MSLEEP_SCALE: a positive factor applied to every sleep; 1 when unset or invalid.
double sleepScale() {
    // The static is initialised once, on the first call, even with several threads: later changes
    // to the variable have no effect.
    static const double scale = [] {
        const char* text = std::getenv("PELLAR_MSLEEP_SCALE");
        if (!text) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // Refuses text without a number, trailing characters as in "2x", and NaN, which a test for
        // value <= 0 would let through.
        if (end == text || *end != '\0' || !(value > 0)) {
            vantel::log::warning(std::string("PELLAR_MSLEEP_SCALE: ignoring \"") + text + "\"");
            return 1.0;
        }
        return value;
    }();
    return scale;
}

void printRetired(const char* what) {
    std::printf("%s is no longer supported\n", what);
    std::fflush(stdout);
}

} // namespace

void msleep(long msecs) {
    if (msecs <= 0) return;
    // The double duration keeps fractions: 5 ms at a scale of 0.5 asks for 2.5 ms.
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(msecs * sleepScale()));
}

void nyi(const char* name) {
    std::printf("Warning: %s not yet implemented.\n", name);
    std::fflush(stdout);
}

void Ir::read() { printRetired("Ir::read()"); }
void Ir::write() { printRetired("Ir::write()"); }

void ir_read() { Ir::read(); }
void ir_write() { Ir::write(); }
