#pragma once
// Writes wire documents onto one TCP connection. Used by one thread at a time (the I/O thread).

#include "output_channel.hpp"
#include "tcp_socket.hpp"

namespace vantel {

class tcp_output_channel : public output_channel {
public:
    // How long a peer may accept no byte at all before its connection is given up.
    static constexpr int stall_timeout_ms = 2000;

    // `socket` is not owned and is never closed by the destructor.
    explicit tcp_output_channel(tcp_socket* socket);

    // Writes the whole wire document of the built packet `p`, waiting for the socket to
    // become writable while its send buffer is full. When the peer takes no byte for
    // stall_timeout_ms, or another send error occurs, fails with code 0; after a stall the
    // socket is closed too, so a peer that stopped reading cannot hold up the I/O thread again.
    void_result write(const packet& p) override;
    bool is_available() const override;

private:
    bool wait_writable();

    tcp_socket* _socket;
};

} // namespace vantel
