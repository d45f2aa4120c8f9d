/* A robot program in C against the installed library; without a device it only sleeps. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    msleep(1);
    printf("pellar program ran\n");
    return 0;
}
