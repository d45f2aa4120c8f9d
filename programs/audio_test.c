/* Beeps three times, a second apart. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    for (int i = 0; i < 3; ++i) {
        printf("beep!");
        fflush(stdout);
        beep();
        msleep(1000);
    }
    return 0;
}
