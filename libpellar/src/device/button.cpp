/*
 * Answers the button calls with constants: the setters drop their arguments, so a query never
 * reflects an earlier set. Only the labels are stored, filled in by the constructor through
 * resetButtons().
 */
#include "device/button.hpp"

#include <cstring>

namespace Private {

Button* Button::instance() {
    static Button button;
    return &button;
}

Button::Button() { resetButtons(); }

void Button::resetButtons() {
    static const char* const defaults[LabelCount] = {"A", "B", "C", "X", "Y", "Z"};
    // strncpy fills the rest of the 16 bytes with zeros, so each label ends properly.
    for (int i = 0; i < LabelCount; ++i) std::strncpy(_labels[i], defaults[i], LabelSize);
}

void Button::setText(::Button::Type::Id, const char*) {}

const char* Button::text(::Button::Type::Id) const { return ""; }

bool Button::isTextDirty(::Button::Type::Id) const { return true; }

void Button::setPressed(::Button::Type::Id, bool) {}

bool Button::isPressed(::Button::Type::Id) const { return true; }

void Button::setExtraShown(bool) {}

bool Button::isExtraShown() const { return true; }

uint8_t Button::buttonOffset(::Button::Type::Id id) const { return static_cast<uint8_t>(id); }

bool Button::buttonRegs(uint16_t&, uint16_t&, ::Button::Type::Id) const { return false; }

} // namespace Private
