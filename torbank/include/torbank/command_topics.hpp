#pragma once
// Every topic torbank takes commands on, subscribed as the daemon runs them: settings,
// digital and PID commands applied as they arrive; motor and servo commands through
// `motion` (applied by motion.apply() at the end of the pass); "robot/stop"; the emergency
// stop's state and reset. Refusals go to the error stream and to "torbank/command_errors",
// which this advertises. Main thread only.

#include <torbank/motion_commands.hpp>

#include <vantel/node.hpp>
#include <vantel/subscriber.hpp>

#include <memory>
#include <vector>

// The subscriptions last as long as the returned handles; `motion` must outlive them.
std::vector<std::shared_ptr<vantel::subscriber>> subscribe_commands(vantel::node& node, motion_commands& motion);
