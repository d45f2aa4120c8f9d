/* Commands speed control on all four motors over and over, without pause. */
#include <pellar/pellar.h>

#include <stdio.h>

enum { Velocity = 25 };

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("forward at velocity %d on all four motors, in an infinite loop...\n", Velocity);
    for (;;)
        for (int port = 0; port < 4; ++port) mav(port, Velocity);
}
