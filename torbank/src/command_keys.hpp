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

// Checks `document` against the command contract of `topic` (keys, types, ranges, no other
// keys), throwing the contract's refusal text. The readers below then only read.
void check_contract(const char* topic, const vantel::bson& document);

std::optional<int32_t> optional_int32(const vantel::bson& document, const char* key);
std::optional<bool> optional_bool(const vantel::bson& document, const char* key);
std::optional<double> optional_double(const vantel::bson& document, const char* key);
int32_t required_int32(const vantel::bson& document, const char* key);

// The required "port" of the port-addressed topics, once the contract passed it.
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
