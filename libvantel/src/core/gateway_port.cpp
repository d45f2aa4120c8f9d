/*
 * Reads the port from VANTEL_PORT; only an unset variable gives the default, so an empty one is an
 * error.
 */
#include <vantel/gateway_port.hpp>

#include <cerrno>
#include <cstdlib>

namespace vantel {

result<uint16_t> parse_gateway_port(const std::string& text) {
    // Refuses the signs and spaces strtoul would accept; refused text becomes 0, which fails the
    // range check, as 70000 does.
    bool digits_only = !text.empty() && text.size() <= 5;
    for (char c : text) digits_only = digits_only && c >= '0' && c <= '9';
    unsigned long value = digits_only ? std::strtoul(text.c_str(), nullptr, 10) : 0;
    if (value < 1 || value > 65535) {
        return result<uint16_t>("VANTEL_PORT must be a port number from 1 to 65535, not '" + text + "'", EINVAL);
    }
    return result<uint16_t>(static_cast<uint16_t>(value));
}

result<uint16_t> gateway_port() {
    const char* text = std::getenv("VANTEL_PORT");
    if (text == nullptr) return result<uint16_t>(default_gateway_port);
    return parse_gateway_port(text);
}

} // namespace vantel
