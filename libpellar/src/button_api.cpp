/*
 * Offers the button objects as plain C functions that return 1 or 0. The plain queries report the
 * state at the moment of the call, while the _clicked ones go through isClicked() and so also wait
 * for the release. Text and visibility calls pass straight on to the objects, and nothing is
 * stored here.
 */
#include <pellar/button.h>
#include <pellar/button.hpp>

namespace {
int flag(bool value) { return value ? 1 : 0; }
} // namespace

int a_button() { return flag(Button::A->isPressed()); }
int b_button() { return flag(Button::B->isPressed()); }
int c_button() { return flag(Button::C->isPressed()); }
int x_button() { return flag(Button::X->isPressed()); }
int y_button() { return flag(Button::Y->isPressed()); }
int z_button() { return flag(Button::Z->isPressed()); }
int side_button() { return flag(Button::Side->isPressed()); }
int black_button() { return side_button(); }

// The result is the state on entry: a button that is up gives 0 even if it is pressed a moment
// later.
int a_button_clicked() { return flag(Button::A->isClicked()); }
int b_button_clicked() { return flag(Button::B->isClicked()); }
int c_button_clicked() { return flag(Button::C->isClicked()); }
int x_button_clicked() { return flag(Button::X->isClicked()); }
int y_button_clicked() { return flag(Button::Y->isClicked()); }
int z_button_clicked() { return flag(Button::Z->isClicked()); }
int side_button_clicked() { return flag(Button::Side->isClicked()); }

// Stops at the first pressed button and does not wait for a release.
int any_button() {
    for (AbstractButton* button : Button::all)
        if (button->isPressed()) return 1;
    return 0;
}

void set_a_button_text(const char* text) { Button::A->setText(text); }
void set_b_button_text(const char* text) { Button::B->setText(text); }
void set_c_button_text(const char* text) { Button::C->setText(text); }
void set_x_button_text(const char* text) { Button::X->setText(text); }
void set_y_button_text(const char* text) { Button::Y->setText(text); }
void set_z_button_text(const char* text) { Button::Z->setText(text); }

// Any non-zero value shows the buttons.
void set_extra_buttons_visible(int visible) { ExtraButtons::setShown(visible != 0); }
void extra_buttons_show() { set_extra_buttons_visible(1); }
void extra_buttons_hide() { set_extra_buttons_visible(0); }
int get_extra_buttons_visible() { return flag(ExtraButtons::isShown()); }
