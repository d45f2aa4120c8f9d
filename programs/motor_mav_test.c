/* Runs all four motors under speed control, ten seconds each way. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        printf("forward\n");
        for (int port = 0; port < 4; ++port) mav(port, 100);
        msleep(10000);
        printf("backward\n");
        for (int port = 0; port < 4; ++port) mav(port, -100);
        msleep(10000);
    }
}
