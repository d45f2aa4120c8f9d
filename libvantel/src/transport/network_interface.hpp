#pragma once
// A network interface of this machine, as announced in node information.

#include <vantel/option.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantel {

struct network_interface {
    std::string name;
    std::string address;
    std::string netmask;
    option<uint16_t> port;
};

struct network_interfaces {
    // The host's interfaces are not enumerated: always an empty list.
    static std::vector<network_interface> interfaces();
};

} // namespace vantel
