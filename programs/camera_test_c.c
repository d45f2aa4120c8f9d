/* Opens the camera, prints its frame size, fetches frames for 100 seconds and closes it. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("Opening camera... ");
    fflush(stdout);
    printf("Success? %d\n", camera_open_at_res(MED_RES));
    printf("\n");
    printf("Waiting 3 seconds...\n");
    msleep(3000);
    printf("Camera width: %d\n", get_camera_width());
    printf("Camera height: %d\n", get_camera_height());
    printf("\n");
    for (int i = 0; i < 100; ++i) {
        camera_update();
        msleep(1000);
    }
    printf("Closing camera...\n");
    camera_close();
    printf("Done!\n");
    return 0;
}
