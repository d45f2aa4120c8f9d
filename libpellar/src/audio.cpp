#include <pellar/audio.h>
#include <pellar/util.h>

#include <cstdio>

namespace {
// Long enough to be heard as a beep before the caller goes on.
constexpr long BeepMs = 100;
} // namespace

void beep() {
    // The bell goes to the error stream so that program output stays as printed.
    std::fputc('\a', stderr);
    std::fflush(stderr);
    msleep(BeepMs);
}
