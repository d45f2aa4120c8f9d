#pragma once
// Keeps a program's motors from running on after it ends. Before the first write that can
// move a motor or servo, the library starts pellar-guard, which watches this process
// through a pidfd and, once it has ended in any way, turns every motor off and disables
// every servo through a link of its own. Nothing runs in this process at its end, so no
// signal handler ever competes for the link.
//
// The guard is $PELLAR_GUARD, else "pellar/pellar-guard" beside the file holding this
// library. PELLAR_KEEP_MOTORS_ON_EXIT=1, or set_stop_on_exit(0), lets the motors run on.

namespace Private {

// Cheap after the first call: the guard is started at most once per process.
void armStopGuard();
// On: the guard stops the robot when the program ends (the default). Off: it does not,
// and a running guard leaves.
void setStopOnExit(bool on);

} // namespace Private
