/* Sends all four motors to a far position and back, printing the counters once a second;
 * each move gets ten seconds whether it has finished or not. */
#include <pellar/pellar.h>

#include <stdio.h>

static void move_all(int target, int speed) {
    printf("%d @ %d\n", target, speed);
    for (int port = 0; port < 4; ++port) mtp(port, speed, target);
    for (int second = 0; second < 10; ++second) {
        msleep(1000);
        printf("%d\t%d\t%d\t%d\n", get_motor_position_counter(0), get_motor_position_counter(1),
               get_motor_position_counter(2), get_motor_position_counter(3));
    }
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        move_all(410000, 300);
        move_all(0, 800);
    }
}
