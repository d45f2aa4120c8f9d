#pragma once
// The controller's buttons as in-process objects: six labelled buttons, the side button and
// the extra-button row. A button's state may be read from any thread. Nothing here touches
// hardware: presses come from setPressed()/pressFor() or, for a whole program, from the
// environment variable PELLAR_PRESSED_BUTTONS read at the first query of any button:
//   PELLAR_PRESSED_BUTTONS="side"         side button held down from the first query on
//   PELLAR_PRESSED_BUTTONS="side:150,a"   side pressed for 150 ms (one click), A held
// Names are a, b, c, x, y, z and side.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Button {
namespace Type {
enum Id { A = 0, B, C, X, Y, Z, Side };
} // namespace Type
} // namespace Button

class AbstractButton {
public:
    constexpr explicit AbstractButton(Button::Type::Id id) : _id(id) {}
    virtual ~AbstractButton() = default;
    AbstractButton(const AbstractButton&) = delete;
    AbstractButton& operator=(const AbstractButton&) = delete;

    // The present state; never blocks.
    virtual bool isPressedRaw() const = 0;
    // Presses (true) or releases (false) the button; cancels a timed press.
    virtual void setPressed(bool pressed) = 0;
    // Returns once the current press, if any, has ended.
    virtual void waitUntilReleased() const = 0;

    bool isPressed() const { return isPressedRaw(); }
    bool isNotPressed() const { return !isPressed(); }
    // Samples the state, completes a click in progress, and returns the sample.
    bool isClicked() const;

    Button::Type::Id id() const { return _id; }
    // Presses the button now and releases it after `duration`.
    void pressFor(std::chrono::milliseconds duration);

protected:
    // Pressed now: held, and either untimed or before its release time.
    bool pressedNow() const;
    void press(bool pressed, int64_t releaseAtNs);

private:
    const Button::Type::Id _id;
    std::atomic<bool> _held{false};
    // Steady-clock time of a timed release in nanoseconds; 0 when untimed.
    std::atomic<int64_t> _releaseAtNs{0};
};

// A button with no text: the side button.
class PlainButton : public AbstractButton {
public:
    using AbstractButton::AbstractButton;
    bool isPressedRaw() const override;
    void setPressed(bool pressed) override;
    void waitUntilReleased() const override;
};

// A labelled on-screen button.
class IdButton : public PlainButton {
public:
    using PlainButton::PlainButton;
    // Keeps the caller's pointer as given; the caller keeps the text alive while shown.
    void setText(const char* text) { _text.store(text); }
    const char* text() const { return _text.load(); }

private:
    std::atomic<const char*> _text{nullptr};
};

namespace Button {
extern IdButton* const A;
extern IdButton* const B;
extern IdButton* const C;
extern IdButton* const X;
extern IdButton* const Y;
extern IdButton* const Z;
extern AbstractButton* const Side;
// A, B, C, X, Y, Z, Side: the order in which any_button() asks.
extern AbstractButton* const all[7];
} // namespace Button

class ExtraButtons {
public:
    static void setShown(bool shown);
    static bool isShown();
};
