/*
 * Reads the analog ports through the device object. The C reads set the pull-up before each
 * reading: analog and its narrower variants switch it on, analog_et switches it off. The Analog
 * classes leave it alone, so they read with whatever pull-up was last set.
 */
#include <pellar/analog.h>
#include <pellar/analog.hpp>

#include "device/analog.hpp"

namespace {

Private::Analog* analogs() { return Private::Analog::instance(); }

// Narrowing wraps: -1 becomes 255, which the device ignores, but 256 becomes port 0.
uint8_t narrow(int port) { return static_cast<uint8_t>(port); }

int readWithPullup(int port, bool pullup) {
    analogs()->setPullup(narrow(port), pullup);
    return analogs()->value(narrow(port));
}

} // namespace

int analog12(int port) { return readWithPullup(port, true); }
int analog(int port) { return analog12(port); }
// Dropping the two low bits turns 4095 into 1023.
int analog10(int port) { return analog(port) >> 2; }
int analog8(int port) { return analog(port) >> 4; }
int analog_et(int port) { return readWithPullup(port, false); }

void set_analog_pullup(int port, int enabled) { analogs()->setPullup(narrow(port), enabled != 0); }
int get_analog_pullup(int port) { return analogs()->pullup(narrow(port)) ? 1 : 0; }

unsigned short Analog::value() const { return analogs()->value(_port); }
bool Analog::pullup() const { return analogs()->pullup(_port); }
unsigned short Analog8::value() const { return static_cast<unsigned short>(Analog::value() >> 4); }
unsigned short Analog10::value() const { return static_cast<unsigned short>(Analog::value() >> 2); }
