/* Measures how long a battery reading takes, over blocks of 100 readings, and prints any
 * reading outside 6.0 to 7.5 volts. */
#include <pellar/pellar.h>

#include <stdio.h>
#include <sys/time.h>

enum { LedPort = 12, Readings = 100 };

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    set_digital_output(LedPort, 1);
    for (;;) {
        struct timeval before, after;
        gettimeofday(&before, NULL);
        for (int i = 0; i < Readings; ++i) {
            const float level = power_level();
            if (level < 6.0f || level > 7.5f) printf("%f\n", level);
        }
        gettimeofday(&after, NULL);
        const double elapsed =
            (double)(after.tv_sec - before.tv_sec) * 1000000.0 + (double)(after.tv_usec - before.tv_usec);
        const double average = elapsed / 100.0;
        printf("%f uS per sample average (%f Hz)\n", average, 1000000.0 / average);
    }
}
