/* A robot program: motor 0 forward for two seconds, its position twice a second. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    printf("battery at %.2f V\n", power_level());
    motor(0, 50);
    for (int i = 0; i < 4; ++i) {
        msleep(500);
        printf("motor 0 at %d\n", get_motor_position_counter(0));
    }
    ao();
    printf("done\n");
    return 0;
}
