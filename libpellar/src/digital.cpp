/*
 * Puts the C functions and the C++ Digital class on one shared device object. The C side narrows
 * the port, treats nonzero arguments as true and answers 0 or 1; the class passes its _port on.
 */
#include <pellar/digital.h>
#include <pellar/digital.hpp>

#include "device/digital.hpp"

using Device = Private::Digital;

namespace {

Device* digitals() { return Device::instance(); }

// Keeps the low 8 bits, so -1 reaches the device as 255.
uint8_t narrow(int port) { return static_cast<uint8_t>(port); }

} // namespace

// A closed switch pulls the line low.
int digital(int port) { return digitals()->value(narrow(port)) ? 0 : 1; }
// The raw line level, the inverse of digital(): a closed switch gives 1 there and 0 here.
int get_digital_value(int port) { return digitals()->value(narrow(port)) ? 1 : 0; }
void set_digital_value(int port, int value) { digitals()->setValue(narrow(port), value != 0); }

void set_digital_output(int port, int output) {
    digitals()->setDirection(narrow(port), output != 0 ? Device::Out : Device::In);
}
int get_digital_output(int port) { return digitals()->direction(narrow(port)) == Device::Out ? 1 : 0; }
void set_digital_pullup(int port, int enabled) { digitals()->setPullup(narrow(port), enabled != 0); }
int get_digital_pullup(int port) { return digitals()->pullup(narrow(port)) ? 1 : 0; }

bool Digital::value() const { return digitals()->value(_port); }
// The class setters hand back the device's result, which the C setters drop.
bool Digital::setValue(bool value) { return digitals()->setValue(_port, value); }
bool Digital::setOutput(bool output) { return digitals()->setDirection(_port, output ? Device::Out : Device::In); }
bool Digital::isOutput() const { return digitals()->direction(_port) == Device::Out; }
bool Digital::setPullup(bool enabled) { return digitals()->setPullup(_port, enabled); }
bool Digital::pullup() const { return digitals()->pullup(_port); }
