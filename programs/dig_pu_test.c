/* Toggles the pull-ups of digital inputs 0 to 4 once a second and prints ports 0 to 9. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (int port = 0; port < 10; ++port) set_digital_output(port, 0);
    int pullup = 0;
    for (;;) {
        pullup = !pullup;
        for (int port = 0; port < 5; ++port) set_digital_pullup(port, pullup);
        msleep(1000);
        for (int port = 0; port < 10; ++port) printf("%d  ", get_digital_value(port));
        printf("\n");
    }
}
