/* Sweeps the four servos through six positions, each servo a step behind the one before,
 * for 30 passes of two seconds; then disables them. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    static const int positions[6] = {0, 340, 682, 1023, 682, 340};
    setvbuf(stdout, NULL, _IOLBF, 0);
    enable_servos();
    for (int pass = 0; pass < 30; ++pass) {
        for (int servo = 0; servo < 4; ++servo) set_servo_position(servo, positions[(pass + servo) % 6]);
        msleep(2000);
    }
    disable_servos();
    return 0;
}
