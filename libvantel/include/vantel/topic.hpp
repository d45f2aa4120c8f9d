#pragma once
// Routing key of the bus: equal and hashed exactly as its name.

#include <functional>
#include <string>

namespace vantel {

struct topic {
    topic() = default;
    topic(const std::string& n) : name(n) {}
    topic(const char* n) : name(n) {}

    bool operator==(const topic& other) const { return name == other.name; }
    bool operator!=(const topic& other) const { return name != other.name; }

    std::string name;

    static const topic any;      // "*": a mailbox on it receives every packet
    static const topic internal; // "!": node-information traffic
};

} // namespace vantel

template <>
struct std::hash<vantel::topic> {
    size_t operator()(const vantel::topic& t) const noexcept { return std::hash<std::string>()(t.name); }
};
