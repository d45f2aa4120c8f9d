#pragma once
// The TCP port of the bus gateway on loopback. Every program of this system that listens as
// the gateway or joins it takes the port from here, so one setting moves a whole robot.

#include <vantel/result.hpp>

#include <cstdint>
#include <string>

namespace vantel {

constexpr uint16_t default_gateway_port = 8374;

// VANTEL_PORT when it is set, else default_gateway_port. A value that is not a decimal port
// number from 1 to 65535 is a failure naming the value, never a silent default.
[[nodiscard]] result<uint16_t> gateway_port();

// Reads `text` as a port number, the rule gateway_port() applies to VANTEL_PORT.
[[nodiscard]] result<uint16_t> parse_gateway_port(const std::string& text);

} // namespace vantel
