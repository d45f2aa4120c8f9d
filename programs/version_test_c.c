/* Prints the co-processor's firmware version, as the robot state daemon reports it, once a
 * second for ten seconds. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (int i = 0; i < 10; ++i) {
        printf("%d\n", get_robot_firmware_version());
        msleep(1000);
    }
    return 0;
}
