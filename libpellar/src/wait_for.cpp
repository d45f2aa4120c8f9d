/*
 * Blocks the calling thread until a condition holds, testing it again after each short msleep().
 * There is no timeout, so a condition that never comes true blocks for good.
 */
#include <pellar/button.h>
#include <pellar/digital.h>
#include <pellar/util.h>
#include <pellar/wait_for.h>

namespace {

// This pause is scaled by msleep() too: with PELLAR_MSLEEP_SCALE at 0.5 it lasts about 5 ms. A
// condition that is true only between two tests goes unnoticed.
constexpr long PollMs = 10;

// The condition comes first: a wait whose condition already holds does not sleep.
template <typename Condition>
void pollUntil(Condition condition) {
    while (!condition()) msleep(PollMs);
}

// A plain function that returns int picks this overload over the template, since a non-template
// wins an equal match; lambdas take the template.
void pollUntil(int (*condition)()) {
    while (condition() == 0) msleep(PollMs);
}

} // namespace

void wait_for_milliseconds(long msecs) { msleep(msecs); }

void wait_for_touch(int port) {
    pollUntil([port] { return digital(port) != 0; });
}

void wait_for_a_button() { pollUntil(a_button); }
void wait_for_b_button() { pollUntil(b_button); }
void wait_for_c_button() { pollUntil(c_button); }
void wait_for_x_button() { pollUntil(x_button); }
void wait_for_y_button() { pollUntil(y_button); }
void wait_for_z_button() { pollUntil(z_button); }
void wait_for_side_button() { pollUntil(side_button); }
void wait_for_any_button() { pollUntil(any_button); }

void wait_for_a_button_clicked() { pollUntil(a_button_clicked); }
void wait_for_b_button_clicked() { pollUntil(b_button_clicked); }
void wait_for_c_button_clicked() { pollUntil(c_button_clicked); }
void wait_for_x_button_clicked() { pollUntil(x_button_clicked); }
void wait_for_y_button_clicked() { pollUntil(y_button_clicked); }
void wait_for_z_button_clicked() { pollUntil(z_button_clicked); }
void wait_for_side_button_clicked() { pollUntil(side_button_clicked); }
