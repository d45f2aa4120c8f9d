#pragma once
// The control commands of standard input, also on a Unix stream socket, so they stay
// reachable when the simulator runs in the background (its standard input /dev/null).

#include "command_lines.hpp"

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

namespace sim {

class simulator;

class control_socket {
public:
    // Listens at `path`; a socket file left by a simulator that is gone is replaced.
    // Throws std::runtime_error when it cannot.
    control_socket(simulator& target, std::string path);
    ~control_socket(); // closes every connection and removes the socket file
    control_socket(const control_socket&) = delete;
    control_socket& operator=(const control_socket&) = delete;

    // The descriptors to poll for input: the listening socket, then each connection.
    std::vector<pollfd> poll_set() const;
    // Takes new connections and answers the lines that came; true once "quit" came.
    bool handle(const std::vector<pollfd>& polled);

private:
    struct connection;
    void accept_one();

    simulator& _target;
    const std::string _path;
    int _listener = -1;
    std::vector<std::unique_ptr<connection>> _connections;
};

} // namespace sim
