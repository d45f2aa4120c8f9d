/* Built into every C program the runner builds: its output goes to a pipe, where stdio
 * would hold lines back until a buffer fills, so each line goes out as it is printed. */
#include <stdio.h>

__attribute__((constructor)) static void pellar_run_line_output(void) { setvbuf(stdout, NULL, _IOLBF, 0); }
