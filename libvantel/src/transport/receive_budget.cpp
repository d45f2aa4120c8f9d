#include "transport/receive_budget.hpp"

namespace vantel {

receive_budget& receive_budget::ref() {
    // Never destroyed: channels may be freed while static objects are destroyed.
    static receive_budget* const budget = new receive_budget();
    return *budget;
}

} // namespace vantel
