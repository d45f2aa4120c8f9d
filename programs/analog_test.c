/* Reads the six analog ports ten times a second: 49 samples with pull-ups, then blocks of
 * 50 without and with them in turn. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (unsigned long sample = 1;; ++sample) {
        const int pullups = sample % 100 <= 49;
        int v[6];
        for (int port = 0; port < 6; ++port) v[port] = pullups ? analog12(port) : analog_et(port);
        printf(pullups ? "pu enabled: %d %d %d %d %d %d\n" : "pu disabled: %d %d %d %d %d %d\n", v[0], v[1], v[2], v[3],
               v[4], v[5]);
        msleep(100);
    }
}
