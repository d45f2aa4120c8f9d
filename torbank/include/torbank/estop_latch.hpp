#pragma once
// torbank's side of the latching emergency stop. pellar-estop says on "robot/estop" whether
// the stop is engaged; once it is, torbank refuses every motor and servo command until a
// deliberate reset: a "robot/estop_reset" document followed by pellar-estop saying it is no
// longer engaged. Anything else that says "not engaged" (pellar-estop restarted without its
// state file, a stray publisher) leaves the latch as it is. A reset restarts nothing.
// PID gains and digital ports are not motion and stay commandable: the safe state leaves
// them as they are too. Main thread only.

#include <vantel/bson.hpp>

class estop_latch {
public:
    enum class change { none, engaged, released };

    // `engaged` from pellar-estop's state file, read at start.
    explicit estop_latch(bool engaged, double since = 0) : _engaged(engaged), _since(since) {}

    bool engaged() const { return _engaged; }
    // A "robot/estop" document ({"engaged": bool, "since": double}); one without a readable
    // "engaged" changes nothing. A new press (another "since") cancels a reset under way.
    change on_state(const vantel::bson& document);
    // A "robot/estop_reset" document arrived.
    void on_reset();

private:
    bool _engaged;
    double _since;
    bool _reset_requested = false;
};

// The refusal text of a motor or servo command while the latch holds.
constexpr const char* EstopEngagedRefusal = "the emergency stop is engaged";
