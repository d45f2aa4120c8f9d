// The programs that end by themselves: button_test, audio_test, ir_test, create_test,
// camera_test_c.

#include "program_fixture.hpp"

using namespace pellar_test;

namespace {

using finishing_programs = program_test;

// Runs programs that are expected to end, and checks their exit status and complete output. Button
// presses are simulated through an environment variable, and scaled sleeps keep the longer
// programs short. The button tests also cover the case where the program must go on waiting, shown
// by an exit wait that yields no value.
TEST_F(finishing_programs, button_test_waits_for_one_side_click) {
    auto waiting = run("button_test");
    ASSERT_TRUE(waiting->wait_for_stdout("Waiting for 'side' button to be pressed...\n", Wait));
    EXPECT_FALSE(waiting->wait_exit(milliseconds(300)).has_value()) << "no button was pressed";

    // With the suffix the press ends and counts as a click; the plain name in the next test stays
    // held.
    auto clicked = run("button_test", {"PELLAR_PRESSED_BUTTONS=side:100"});
    ASSERT_EQ(clicked->wait_exit(Wait), 0);
    EXPECT_EQ(clicked->stdout_text(), "Waiting for 'side' button to be pressed...\nBingo!... closing program.\n");
}

TEST_F(finishing_programs, button_test_sees_a_held_button_only_when_released) {
    auto held = run("button_test", {"PELLAR_PRESSED_BUTTONS=a,side"});
    ASSERT_TRUE(held->wait_for_stdout("Waiting", Wait));
    EXPECT_FALSE(held->wait_exit(milliseconds(300)).has_value()) << "a click ends only on release";
    auto bad = run("button_test", {"PELLAR_PRESSED_BUTTONS=knob"});
    EXPECT_TRUE(bad->wait_for_stderr("PELLAR_PRESSED_BUTTONS: unknown button \"knob\"", Wait));
}

TEST_F(finishing_programs, audio_test_beeps_three_times_on_one_line) {
    auto program = run("audio_test", {FastSleeps});
    ASSERT_EQ(program->wait_exit(Wait), 0);
    EXPECT_EQ(program->stdout_text(), "beep!beep!beep!");
    // The bell characters go to stderr, one per beep, so they do not mix with the text on stdout.
    EXPECT_EQ(program->stderr_text(), "\a\a\a");
}

TEST_F(finishing_programs, ir_test_prints_the_retirement_notices) {
    auto program = run("ir_test");
    ASSERT_EQ(program->wait_exit(Wait), 0);
    EXPECT_EQ(program->stdout_text(),
              "Testing deprecated IR functions... don't expect much...\n"
              "Ir::read() is no longer supported\n"
              "Ir::write() is no longer supported\n");
}

TEST_F(finishing_programs, create_test_runs_through_without_a_base) {
    auto program = run("create_test", {"PELLAR_MSLEEP_SCALE=0.001"});
    ASSERT_EQ(program->wait_exit(Wait), 0);
    // Both spins print the same ten reports, all zero because no base ever connects.
    std::string reports;
    for (int i = 0; i < 10; ++i) reports += "Distance: 0  Angle: 0\n";
    EXPECT_EQ(program->stdout_text(),
              "Connecting...\nSpinning CW...n" + reports + "Spinning CCW...n" + reports
                  + "Stopping...\nDisconnecting...\nDone.\n");
    // The whole of stderr is compared, so the failed connection is reported once and the later
    // calls add no message.
    EXPECT_EQ(program->stderr_text(), "error: create_connect: no mobile robot base available\n");
}

TEST_F(finishing_programs, camera_test_c_reports_no_camera_and_ends) {
    // At this scale the announced wait of 3 seconds takes about 3 ms.
    auto program = run("camera_test_c", {"PELLAR_MSLEEP_SCALE=0.001"});
    ASSERT_EQ(program->wait_exit(Wait), 0);
    EXPECT_EQ(program->stdout_text(),
              "Opening camera... Success? 0\n\nWaiting 3 seconds...\nCamera width: 0\nCamera height: 0\n\n"
              "Closing camera...\nDone!\n");
}

} // namespace
