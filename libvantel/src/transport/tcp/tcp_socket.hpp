#pragma once
// A bus connection's socket over IPv4 TCP: what only TCP does (opening, binding, listening,
// connecting) over the stream socket the channels use.

#include "transport/stream_socket.hpp"

#include <vantel/option.hpp>
#include <vantel/result.hpp>
#include <vantel/socket_address.hpp>

#include <netinet/in.h>

#include <cstdint>

namespace vantel {

// Resolves `address` to an IPv4 socket address (port in network byte order): "" is every
// local address, a dotted address is used as is, anything else goes to the host resolver.
// Empty when the name cannot be resolved.
option<sockaddr_in> resolve(const socket_address& address);

class tcp_socket : public stream_socket {
public:
    using stream_socket::stream_socket;

    // A new non-blocking IPv4 stream socket.
    [[nodiscard]] void_result open();
    // Sets SO_REUSEADDR, then binds; remembers `address` on success.
    [[nodiscard]] void_result bind(const socket_address& address);
    [[nodiscard]] void_result listen(unsigned backlog);
    // Waits for the handshake even on a non-blocking socket, then restores the mode.
    [[nodiscard]] void_result connect(const socket_address& address);
    // Starts a connect that never waits (the socket must be non-blocking); a refusal the
    // system reports at once is a failure. connect_done() then tells how it went.
    [[nodiscard]] void_result start_connect(const socket_address& address);
    // True once the handshake is done (the address is then remembered), false while it is
    // still going on, the failure when the connect failed.
    [[nodiscard]] result<bool> connect_done();
    // The local port in network byte order; empty when not open.
    option<uint16_t> port() const;

private:
    // The address of a connect that start_connect() began.
    option<socket_address> _connecting;
};

} // namespace vantel
