#pragma once
// Receives documents of one topic. Made by node::subscribe; dropping it ends the subscription.

namespace vantel {

class subscriber {
public:
    // On: the callback gets the whole packet document ("meta" and "msg"); off: only "msg".
    virtual void set_send_packed(bool on) = 0;
    virtual bool send_packed() = 0;

protected:
    ~subscriber() = default;
};

} // namespace vantel
