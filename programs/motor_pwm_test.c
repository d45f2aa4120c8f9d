/* Runs all four motors at full power, three seconds each way. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        printf("forward\n");
        for (int port = 0; port < 4; ++port) motor(port, 100);
        msleep(3000);
        printf("backward\n");
        for (int port = 0; port < 4; ++port) motor(port, -100);
        msleep(3000);
    }
}
