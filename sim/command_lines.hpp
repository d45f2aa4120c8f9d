#pragma once
// Splits a byte stream into command lines and answers each through `reply`.

#include <cstddef>
#include <functional>
#include <string>

namespace sim {

class simulator;

class command_lines {
public:
    static constexpr std::size_t MaxLine = 4096;
    using reply_fn = std::function<void(const std::string& line)>;

    command_lines(simulator& target, reply_fn reply) : _target(target), _reply(std::move(reply)) {}

    // Feeds n bytes; returns true once a "quit" was answered (later bytes are ignored).
    bool take(const char* bytes, std::size_t n);

private:
    bool finish_line();

    simulator& _target;
    reply_fn _reply;
    std::string _line;
    bool _overlong = false;
};

} // namespace sim
