#pragma once
// Key readers for command documents. Each looks its key up from the start of the document,
// so key order does not matter and only the first occurrence counts. A wrong type, a missing
// required key or a value out of range throws std::invalid_argument carrying the message to
// report.

#include <vantel/bson.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

// Highest port each command topic addresses; a higher port is logged and changes nothing.
constexpr uint8_t LastDigitalPort = 15;
constexpr uint8_t LastMotorPort = 3;
constexpr uint8_t LastServoPort = 3;

// Inclusive bounds of an int32 key. A value outside them is refused rather than cut to the
// width of its register, where it would wrap around or lose its high bits.
struct int32_range {
    int32_t low;
    int32_t high;
};

std::optional<int32_t> optional_int32(const vantel::bson& document, const char* key);
std::optional<bool> optional_bool(const vantel::bson& document, const char* key);
std::optional<double> optional_double(const vantel::bson& document, const char* key);
int32_t required_int32(const vantel::bson& document, const char* key);

// As above, refused with "key <key> is out of range" outside `range`.
std::optional<int32_t> optional_int32(const vantel::bson& document, const char* key, int32_range range);
int32_t required_int32(const vantel::bson& document, const char* key, int32_range range);
// A double refused as out of range unless it lies within the finite bounds [low, high].
std::optional<double> optional_double(const vantel::bson& document, const char* key, double low, double high);

// The required "port" of the port-addressed topics: 0 to 255, the ports torbank can name.
uint8_t required_port(const vantel::bson& document);

// Writes "port <n>" to standard output.
void log_port(uint8_t port);

// Checks every key of `document` with `parse` before `apply` sees the parsed command, so a
// refused document applies nothing. Returns the refusal text, or nothing once applied.
template <typename Parse, typename Apply>
std::optional<std::string> parse_then_apply(Parse parse, Apply apply, const vantel::bson& document) {
    std::optional<decltype(parse(document))> command;
    try {
        command = parse(document);
    } catch (const std::invalid_argument& bad) {
        return std::string(bad.what());
    }
    apply(*command);
    return std::nullopt;
}
