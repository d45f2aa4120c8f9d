#pragma once
// A TCP endpoint: host name or dotted IPv4 address ("" = every local address) and port.

#include <cstdint>
#include <string>

namespace vantel {

struct socket_address {
    std::string address;
    uint16_t port = 0;
};

} // namespace vantel
