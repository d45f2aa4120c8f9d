#include <torbank/led.hpp>

#include <coprocessor/pellar.hpp>
#include <coprocessor/register_map.hpp>

#include <unistd.h>

namespace {

namespace reg = Private::reg;

// Read-modify-write of one 16-bit register with a fresh read: two exchanges.
void update_register(uint8_t address, uint16_t set, uint16_t keep) {
    Private::Pellar* link = Private::Pellar::instance();
    const uint16_t value = link->readRegister16b(address, nullptr);
    link->writeRegister16b(address, static_cast<uint16_t>((value & keep) | set));
}

constexpr uint16_t KeepAll = 0xFFFF;
constexpr uint16_t WithoutLed = static_cast<uint16_t>(~reg::LedMask);

} // namespace

void config_led() {
    update_register(reg::rev3::DigitalDirections, reg::LedMask, KeepAll);
    usleep(1000);
}

void blink_led() {
    update_register(reg::rev3::DigitalOutputs, reg::LedMask, KeepAll);
    usleep(20000);
    update_register(reg::rev3::DigitalOutputs, 0, WithoutLed);
    usleep(20000);
}
