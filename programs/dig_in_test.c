/* Prints the sixteen digital inputs once a second. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (int port = 0; port < 16; ++port) set_digital_output(port, 0);
    for (;;) {
        msleep(1000);
        for (int port = 0; port < 16; ++port) printf("%d  ", get_digital_value(port));
        printf("\n");
    }
}
