/* Turns the robot 90 degrees to the left on the spot, measuring the turn by integrating the
 * gyroscope's z rate, and slowing down as it nears the goal. Wheels on motors 0 (left) and
 * 1 (right); the gyroscope counts 16.4 per degree per second (939.7 per rad/s). */
#include <pellar/pellar.h>

#include <math.h>
#include <stdio.h>
#include <time.h>

#define LEFT 0
#define RIGHT 1
#define GYRO_COUNTS_PER_RAD_S 939.7

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(void) {
    const double goal = M_PI / 2;
    double turned = 0;
    double last = now_s();
    double last_rate = gyro_z() / GYRO_COUNTS_PER_RAD_S;
    for (;;) {
        const double rate = gyro_z() / GYRO_COUNTS_PER_RAD_S;
        const double t = now_s();
        turned += (rate + last_rate) / 2 * (t - last);
        last = t;
        last_rate = rate;
        const double remaining = goal - turned;
        if (remaining <= 0.002) break;
        int speed = (int)(remaining * 800); /* ticks per second per wheel */
        if (speed > 600) speed = 600;
        if (speed < 60) speed = 60;
        mav(LEFT, -speed);
        mav(RIGHT, speed);
        msleep(2);
    }
    mav(LEFT, 0);
    mav(RIGHT, 0);
    printf("turned %.1f degrees\n", turned * 180 / M_PI);
    return 0;
}
