// The button objects, their C functions and the waits built on them.

#include <pellar/button.h>
#include <pellar/button.hpp>
#include <pellar/wait_for.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono;
using Clock = steady_clock;

// Checks the button objects, the C functions that read them and the waits that poll them. The
// buttons are process-wide objects, so a press made in one test would still be seen by the next;
// TearDown releases every button and hides the extra row for that reason. Tests that need a button
// to change while the main thread is blocked in a wait change it from a second thread, which must
// be joined before the test ends.
class buttons : public testing::Test {
protected:
    void TearDown() override {
        for (AbstractButton* button : Button::all) button->setPressed(false);
        ExtraButtons::setShown(false);
    }
};

TEST_F(buttons, each_function_reads_its_own_button) {
    const struct {
        AbstractButton* button;
        int (*pressed)();
    } cases[] = {{Button::A, a_button},       {Button::B, b_button},       {Button::C, c_button},
                 {Button::X, x_button},       {Button::Y, y_button},       {Button::Z, z_button},
                 {Button::Side, side_button}, {Button::Side, black_button}};
    // Side is listed twice because side_button and black_button read the same object. Pressing it
    // makes both functions answer 1, so the total is 2 for those two rows and 1 for the others.
    for (const auto& c : cases) {
        c.button->setPressed(true);
        int total = 0;
        for (const auto& other : cases) total += other.pressed();
        EXPECT_EQ(c.pressed(), 1);
        EXPECT_EQ(total, c.button == Button::Side ? 2 : 1) << "only the pressed button reads 1";
        EXPECT_FALSE(c.button->isNotPressed());
        c.button->setPressed(false);
        EXPECT_EQ(c.pressed(), 0);
    }
}

TEST_F(buttons, any_button_sees_the_last_button_of_the_table) {
    EXPECT_EQ(any_button(), 0);
    Button::Side->setPressed(true);
    EXPECT_EQ(any_button(), 1);
    EXPECT_EQ(Button::all[6], Button::Side);
    EXPECT_EQ(Button::all[0], Button::A);
}

TEST_F(buttons, a_click_completes_when_the_press_ends) {
    EXPECT_EQ(side_button_clicked(), 0);
    const auto start = Clock::now();
    Button::Side->pressFor(milliseconds(60));
    // The 60 ms is measured across both calls, so the check holds whichever of them does the
    // waiting. With no press under way, the call above answers 0.
    EXPECT_EQ(side_button_clicked(), 1);
    EXPECT_GE(Clock::now() - start, milliseconds(60));
    EXPECT_EQ(side_button(), 0);
}

TEST_F(buttons, a_clicked_wait_returns_after_a_press_released_from_another_thread) {
    std::thread presser([] {
        // The first sleep lets the wait begin with the button up, and the second keeps it down
        // long enough for a poll to notice.
        std::this_thread::sleep_for(milliseconds(30));
        Button::C->setPressed(true);
        std::this_thread::sleep_for(milliseconds(30));
        Button::C->setPressed(false);
    });
    wait_for_c_button_clicked();
    EXPECT_EQ(c_button(), 0);
    presser.join();
}

TEST_F(buttons, waits_whose_condition_holds_return_without_sleeping) {
    Button::B->setPressed(true);
    const auto start = Clock::now();
    // Twenty polls of 10 ms would take 200 ms.
    for (int i = 0; i < 20; ++i) {
        wait_for_b_button();
        wait_for_any_button();
        wait_for_milliseconds(0);
    }
    EXPECT_LT(Clock::now() - start, milliseconds(100));
}

TEST_F(buttons, a_wait_polls_until_the_button_goes_down) {
    std::thread presser([] {
        std::this_thread::sleep_for(milliseconds(50));
        Button::Z->setPressed(true);
    });
    const auto start = Clock::now();
    wait_for_z_button();
    EXPECT_GE(Clock::now() - start, milliseconds(50));
    presser.join();
}

TEST_F(buttons, labels_keep_the_callers_pointer_and_the_extra_row_its_flag) {
    // Static storage keeps the text alive after the test, since the button holds the caller's
    // pointer and TearDown does not reset the label. The comparison below is between pointers, not
    // characters.
    static const char text[] = "Go";
    set_x_button_text(text);
    EXPECT_EQ(Button::X->text(), text);
    extra_buttons_show();
    EXPECT_EQ(get_extra_buttons_visible(), 1);
    // Any nonzero flag should read back as 1, not as the number passed in.
    set_extra_buttons_visible(5);
    EXPECT_EQ(get_extra_buttons_visible(), 1);
    extra_buttons_hide();
    EXPECT_EQ(get_extra_buttons_visible(), 0);
}

} // namespace
