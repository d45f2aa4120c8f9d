/*
 * Turns a motor off by writing power 0, then direction 0.
 */
#include <torbank/motor_off.hpp>

#include <coprocessor/register_accessors.hpp>

void motor_off(uint8_t port) {
    set_motor_pwm(port, 0);
    set_motor_direction(port, 0);
}
