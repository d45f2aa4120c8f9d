#pragma once
// The "robot/robot_states" document.

#include <torbank/robot_state.hpp>

#include <bson/bson.h>

// A new document (the caller owns it and frees it with bson_destroy) holding every key of
// the state with every array at its full length; nothing is left out conditionally.
bson_t* robot_state_to_bson(const robot_state& state);
