/* Prints the battery voltage four times a second. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        printf("%f\n", power_level());
        msleep(250);
    }
}
