/* Calls the retired infrared functions. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("Testing deprecated IR functions... don't expect much...\n");
    ir_read();
    ir_write();
    return 0;
}
