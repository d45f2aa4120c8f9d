/* Drives toward the wall ahead and stops when the front infrared ranger (analog 0) says
 * 20 cm, slowing down on the way in. The wheels are motors 0 (left) and 1 (right), as in
 * the worlds of sim/worlds; run it against `pellar-sim --world sim/worlds/arena.yaml`. */
#include <pellar/pellar.h>

#include <stdio.h>

#define FRONT_RANGER 0
#define LEFT 0
#define RIGHT 1
#define GOAL_M 0.20

/* The ranger's reading by distance (metres), as the worlds describe it; it falls with distance. */
static const double curve[][2] = {{0.10, 1880}, {0.15, 1370}, {0.20, 1065}, {0.25, 880}, {0.30, 737},
                                  {0.40, 614},  {0.50, 491},  {0.60, 420},  {0.70, 370}, {0.80, 328}};
#define CURVE_POINTS (sizeof(curve) / sizeof(curve[0]))

static double distance_of(double reading) {
    if (reading >= curve[0][1]) return curve[0][0];
    for (unsigned i = 1; i < CURVE_POINTS; ++i) {
        if (reading < curve[i][1]) continue;
        const double t = (curve[i - 1][1] - reading) / (curve[i - 1][1] - curve[i][1]);
        return curve[i - 1][0] + t * (curve[i][0] - curve[i - 1][0]);
    }
    return curve[CURVE_POINTS - 1][0];
}

/* A few readings averaged, since the sensor is noisy. */
static double range_m(void) {
    double sum = 0;
    for (int i = 0; i < 4; ++i) sum += analog(FRONT_RANGER);
    return distance_of(sum / 4);
}

int main(void) {
    for (;;) {
        const double remaining = range_m() - GOAL_M;
        if (remaining <= 0.0005) break;
        /* ticks per second: full speed far out, a crawl for the last centimetres */
        int speed = (int)(remaining * 4000);
        if (speed > 1000) speed = 1000;
        if (speed < 80) speed = 80;
        mav(LEFT, speed);
        mav(RIGHT, speed);
        msleep(5);
    }
    mav(LEFT, 0);
    mav(RIGHT, 0);
    msleep(300);
    printf("stopped %.3f m from the wall\n", range_m());
    return 0;
}
