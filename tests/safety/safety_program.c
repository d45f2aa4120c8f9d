/* A robot program that sets all four motors and servos going, prints "driving", then ends
 * the way its argument names:
 *   return, exit, abort, segv   ends by itself that way
 *   loop                        keeps driving until a signal ends it
 *   ignore-sigint               as loop, but prints "SIGINT" for each SIGINT and lives on
 *   ignore-sigint-silently      as loop, with SIGINT ignored
 *   keep                        calls set_stop_on_exit(0), then returns */
#include <pellar/pellar.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static void drive(void) {
    for (int port = 0; port < 4; ++port) {
        motor(port, 60);
        enable_servo(port);
    }
}

static void note_sigint(int sig) {
    (void)sig;
    (void)!write(1, "SIGINT\n", 7);
}

static void keep_driving(void) {
    for (;;) {
        drive();
        usleep(10000);
    }
}

int main(int argc, char** argv) {
    const char* how = argc > 1 ? argv[1] : "loop";
    if (strcmp(how, "ignore-sigint") == 0) signal(SIGINT, note_sigint);
    if (strcmp(how, "ignore-sigint-silently") == 0) signal(SIGINT, SIG_IGN);
    if (strcmp(how, "keep") == 0) set_stop_on_exit(0);
    drive();
    printf("driving\n");
    fflush(stdout);
    usleep(100000);
    if (strcmp(how, "return") == 0 || strcmp(how, "keep") == 0) return 0;
    if (strcmp(how, "exit") == 0) exit(3);
    if (strcmp(how, "abort") == 0) abort();
    if (strcmp(how, "segv") == 0) {
        /* A store to a page the program may not touch: a real fault, not undefined behaviour
         * that a sanitizer would report first. */
        volatile int* guarded = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *guarded = 1;
    }
    keep_driving();
    return 0;
}
