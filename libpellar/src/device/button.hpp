#pragma once
// The co-processor side of the buttons. The register file has no button registers, so this
// class keeps only the six default labels and answers every query with a fixed value; the
// button objects (<pellar/button.hpp>) hold the real in-process state.

#include <pellar/button.hpp>

#include <cstdint>

namespace Private {

class Button {
public:
    static constexpr int LabelCount = 6;
    static constexpr int LabelSize = 16;

    static Button* instance();

    // Restores the labels "A", "B", "C", "X", "Y", "Z".
    void resetButtons();
    void setText(::Button::Type::Id id, const char* text);
    // Always the empty text.
    const char* text(::Button::Type::Id id) const;
    bool isTextDirty(::Button::Type::Id id) const;
    void setPressed(::Button::Type::Id id, bool pressed);
    bool isPressed(::Button::Type::Id id) const;
    void setExtraShown(bool shown);
    bool isExtraShown() const;
    uint8_t buttonOffset(::Button::Type::Id id) const;
    // There are no button registers: false, outputs untouched.
    bool buttonRegs(uint16_t& first, uint16_t& second, ::Button::Type::Id id) const;

    // The stored default label of slot 0..5 (A, B, C, X, Y, Z).
    const char* label(int slot) const { return _labels[slot]; }

private:
    Button();
    char _labels[LabelCount][LabelSize];
};

} // namespace Private
