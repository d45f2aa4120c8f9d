#pragma once
// Key readers for command documents. Each looks its key up from the start of the document,
// so key order does not matter and only the first occurrence counts. A wrong type or a
// missing required key throws std::invalid_argument carrying the message to report.

#include <vantel/bson.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

// Highest port each command topic addresses; a higher port is logged and changes nothing.
constexpr uint8_t LastDigitalPort = 15;
constexpr uint8_t LastMotorPort = 3;
constexpr uint8_t LastServoPort = 3;

std::optional<int32_t> optional_int32(const vantel::bson& document, const char* key);
std::optional<bool> optional_bool(const vantel::bson& document, const char* key);
std::optional<double> optional_double(const vantel::bson& document, const char* key);
int32_t required_int32(const vantel::bson& document, const char* key);

// A motor field of two bits (mode, direction): the low 8 bits of the int32, refused with
// "key <key> is out of range" above 3, because a wider value would spill into the
// neighbouring motors' fields.
std::optional<uint8_t> optional_motor_field(const vantel::bson& document, const char* key);

// Writes "port <n>" to standard output.
void log_port(uint8_t port);

// Phase one of a handler: `parse` reads every key into a command. A thrown message goes to
// the error stream and the result is empty, so the handler applies nothing.
template <typename Parse>
auto parse_or_report(Parse parse, const vantel::bson& document) -> std::optional<decltype(parse(document))> {
    try {
        return parse(document);
    } catch (const std::invalid_argument& bad) {
        std::fprintf(stderr, "%s\n", bad.what());
        return std::nullopt;
    }
}
