/*
 * Answers each interface query with a new empty vector, asking the system nothing.
 */
#include "transport/network_interface.hpp"

namespace vantel {

std::vector<network_interface> network_interfaces::interfaces() { return {}; }

} // namespace vantel
