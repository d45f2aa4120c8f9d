#include <torbank/led.hpp>

#include <coprocessor/pellar.hpp>
#include <coprocessor/registers.hpp>

#include <unistd.h>

namespace {

namespace reg = Private::reg;

// Read-modify-write of the LED's bit with a fresh read: two exchanges.
void set_led_bit(uint8_t address, bool set) {
    reg::registers<reg::rev3>(*Private::Pellar::instance()).updateBits(address, 2, reg::LedMask, set);
}

} // namespace

void config_led() {
    set_led_bit(reg::rev3::DigitalDirections, true);
    usleep(1000);
}

void blink_led() {
    set_led_bit(reg::rev3::DigitalOutputs, true);
    usleep(20000);
    set_led_bit(reg::rev3::DigitalOutputs, false);
    usleep(20000);
}
