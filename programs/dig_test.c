/* Toggles digital ports 0 to 4 (outputs) once a second and prints ports 0 to 9. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (int port = 0; port < 10; ++port) set_digital_output(port, port < 5);
    int level = 0;
    for (;;) {
        level = !level;
        for (int port = 0; port < 5; ++port) set_digital_value(port, level);
        msleep(1000);
        for (int port = 0; port < 10; ++port) printf("%d  ", get_digital_value(port));
        printf("\n");
    }
}
