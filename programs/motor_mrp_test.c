/* Moves all four motors a long way forward and back by relative moves, printing the
 * counters once a second; each move gets ten seconds whether it has finished or not. */
#include <pellar/pellar.h>

#include <stdio.h>

static void move_all(int distance, int speed) {
    printf("%d @ %d\n", distance, speed);
    for (int port = 0; port < 4; ++port) mrp(port, speed, distance);
    for (int second = 0; second < 10; ++second) {
        msleep(1000);
        printf("%d\t%d\t%d\t%d\n", get_motor_position_counter(0), get_motor_position_counter(1),
               get_motor_position_counter(2), get_motor_position_counter(3));
    }
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        move_all(200000, 400);
        move_all(-200000, 800);
    }
}
