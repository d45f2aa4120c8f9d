/* Spins the mobile robot base ten seconds each way, reporting distance and angle. */
#include <pellar/pellar.h>

#include <stdio.h>

/* Each line is printed before its one-second sleep, so the tenth comes about nine seconds in and
   the last second of motion goes unreported. */
static void report_ten_seconds(void) {
    for (int second = 0; second < 10; ++second) {
        printf("Distance: %d  Angle: %d\n", get_create_distance(), get_create_total_angle());
        msleep(1000);
    }
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("Connecting...\n");
    create_connect();
    create_start();
    printf("Spinning CW...n");
    create_spin_CW(40);
    /* The helper's ten sleeps are what time this spin. */
    report_ten_seconds();
    printf("Spinning CCW...n");
    create_spin_CCW(40);
    report_ten_seconds();
    printf("Stopping...\n");
    create_stop();
    printf("Disconnecting...\n");
    create_disconnect();
    printf("Done.\n");
    return 0;
}
