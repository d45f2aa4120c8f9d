/* Blinks the board's LED (digital port 12) twice a second. */
#include <pellar/pellar.h>

enum { LedPort = 12 };

int main(void) {
    set_digital_output(LedPort, 1);
    msleep(250);
    for (;;) {
        msleep(250);
        set_digital_value(LedPort, 1);
        msleep(250);
        set_digital_value(LedPort, 0);
    }
}
