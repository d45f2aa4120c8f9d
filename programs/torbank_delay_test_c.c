/* Measures the robot state daemon's cycle rate under two update delays: per second, how
 * many co-processor exchanges it made and how many states it published. */
#include <pellar/pellar.h>

#include <stddef.h>
#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>

/* The microsecond difference may be negative and the seconds term makes up for it: from 1.900000
   to 3.000000 gives 2000000 - 900000 = 1100000. */
static int elapsed_usec(struct timeval start, struct timeval end) {
    return (int)((end.tv_sec - start.tv_sec) * 1000000 + (end.tv_usec - start.tv_usec));
}

static void run_test(void) {
    for (int i = 0; i < 10; ++i) {
        struct timeval start, end;
        gettimeofday(&start, NULL);
        const unsigned int count_before = get_robot_update_count();
        const unsigned int seq_before = get_robot_states_sequence_num();
        usleep(1000000);
        const unsigned int count_after = get_robot_update_count();
        const unsigned int seq_after = get_robot_states_sequence_num();
        gettimeofday(&end, NULL);
        /* The subtraction is done in unsigned int before it is widened, so a counter that wraps
           during the second still gives the right difference. */
        const size_t samples = count_after - count_before;
        const size_t publishes = seq_after - seq_before;
        /* Dividing as doubles makes a second without samples print inf and 0 Hz rather than trap
           on a division by zero. */
        const double per_sample = (double)elapsed_usec(start, end) / (double)samples;
        printf("%zu samples %zu publishes:   %f uS per sample average (%f Hz)\n", samples, publishes, per_sample,
               1000000.0 / per_sample);
    }
}

static void test_delay(int delay) {
    printf("set_robot_update_delay(%d)\n", delay);
    set_robot_update_delay(delay);
    usleep(100000);
    run_test();
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        test_delay(1);
        test_delay(1000);
    }
}
