/* Waits for one click of the side button. */
#include <pellar/pellar.h>

#include <stdio.h>

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("Waiting for 'side' button to be pressed...\n");
    wait_for_side_button_clicked();
    printf("Bingo!... closing program.\n");
    return 0;
}
