/* Prints the accelerometer, gyroscope and magnetometer axes ten times a second. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        const int ax = accel_x(), ay = accel_y(), az = accel_z();
        const int gx = gyro_x(), gy = gyro_y(), gz = gyro_z();
        const int mx = magneto_x(), my = magneto_y(), mz = magneto_z();
        printf("ax:%d ay:%d az:%d   gx:%d gy:%d gz:%d   mx:%d my:%d mz:%d\n", ax, ay, az, gx, gy, gz, mx, my, mz);
        msleep(100);
    }
}
