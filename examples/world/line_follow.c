/* Follows the dark line of sim/worlds/track.yaml for one lap, counter-clockwise, with the
 * floor sensors on analog 2 (left of the line) and 3 (right of it): a sensor that sees the
 * line turns the robot toward it. The lap is counted from the wheel encoders: one full turn
 * of the heading. Wheels on motors 0 (left) and 1 (right), 1000 ticks per revolution,
 * 3 cm radius, 15 cm apart. */
#include <pellar/pellar.h>

#include <math.h>
#include <stdio.h>

#define LEFT 0
#define RIGHT 1
#define LEFT_FLOOR 2
#define RIGHT_FLOOR 3
#define DARK_ABOVE 1950 /* halfway between the floor (300) and the line (3600) */
#define METRES_PER_TICK (2 * M_PI * 0.03 / 1000)
#define TRACK_M 0.15
#define SPEED 700 /* ticks per second */

int main(void) {
    clear_motor_position_counter(LEFT);
    clear_motor_position_counter(RIGHT);
    for (;;) {
        const int left_dark = analog(LEFT_FLOOR) > DARK_ABOVE;
        const int right_dark = analog(RIGHT_FLOOR) > DARK_ABOVE;
        int left = SPEED, right = SPEED;
        if (left_dark && !right_dark) left = SPEED * 3 / 10;
        if (right_dark && !left_dark) right = SPEED * 3 / 10;
        mav(LEFT, left);
        mav(RIGHT, right);
        const double heading =
            (get_motor_position_counter(RIGHT) - get_motor_position_counter(LEFT)) * METRES_PER_TICK / TRACK_M;
        if (heading >= 2 * M_PI) break;
        msleep(2);
    }
    mav(LEFT, 0);
    mav(RIGHT, 0);
    printf("one lap done\n");
    return 0;
}
