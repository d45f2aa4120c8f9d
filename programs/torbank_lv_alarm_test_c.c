/* Switches the robot state daemon's low-voltage alarm threshold between 9.0 V (above a
 * healthy battery: the alarm sounds) and 5.5 V every 15 seconds. */
#include <pellar/pellar.h>

#include <stdio.h>
#include <unistd.h>

static void set_threshold(float volts) {
    printf("set_low_volt_threshold(%f)\n", volts);
    set_low_volt_threshold(volts);
    sleep(15);
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        set_threshold(9.0f);
        set_threshold(5.5f);
    }
}
