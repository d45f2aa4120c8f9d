#pragma once
// The robot at rest whenever torbank is not running: the safe state (every motor off, every
// servo disabled, one frame) at start, on the way out, and from a watcher process when
// torbank dies in a way that runs none of its code (SIGKILL, a crash).

// Writes the safe state through the process's link; true when it went through in step,
// else an error line. Tried up to three times, 10 ms apart.
bool write_safe_state();

// Forks the watcher: it sleeps on a pipe until torbank has ended in any way, then writes
// the safe state over a link of its own and exits. Call first in main, before any thread
// or the link exists, so the watcher shares neither.
void start_safe_state_watcher();
