#include <pellar/create.h>

#include <vantel/log.hpp>

// No mobile robot base is attached to this controller: every command is dropped.

int create_connect() {
    vantel::log::error("create_connect: no mobile robot base available");
    return -1;
}

void create_disconnect() {}
void create_start() {}
void create_stop() {}
void create_spin_CW(int) {}
void create_spin_CCW(int) {}
int get_create_distance() { return 0; }
int get_create_total_angle() { return 0; }
