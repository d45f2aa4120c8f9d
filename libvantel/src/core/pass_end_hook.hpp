#pragma once
// What the spinner calls when a pass ends, so a lower layer's loop can act on what the pass
// queued (an I/O thread writing what callbacks sent) without the spinner knowing its type.

namespace vantel {

class pass_end_hook {
public:
    // Runs on the spinning thread, after every pass, until the hook is forgotten.
    virtual void at_pass_end() = 0;

protected:
    ~pass_end_hook() = default;
};

} // namespace vantel
