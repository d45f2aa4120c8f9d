#pragma once
// A transport over one stream socket: a wrapper around a socket accepted by a server, or,
// through a subclass that connects it at open(), a client over TCP (tcp/tcp_transport.hpp)
// or at a gateway's local door (local/local_transport.hpp).
//
// Threads: open() and destruction run on the application thread before registration with
// and after removal from the I/O thread; in between, the channels and update() belong to
// the I/O thread. socket() may be read from any thread.

#include "transport/stream_input_channel.hpp"
#include "transport/stream_output_channel.hpp"
#include "transport/stream_socket.hpp"
#include "transport/transport.hpp"

#include <vantel/socket_address.hpp>

#include <atomic>
#include <memory>

namespace vantel {

class stream_transport : public transport {
public:
    // Wraps a connected socket, deleting it at close() only when `owns` is set.
    stream_transport(stream_socket* socket, bool owns);
    ~stream_transport() override;
    stream_transport(const stream_transport&) = delete;
    stream_transport& operator=(const stream_transport&) = delete;

    // Connects a closed socket (a client's), makes it non-blocking and creates the channels.
    // On a failed connect the socket is closed again.
    [[nodiscard]] void_result open() override;
    // Destroys the channels and closes the socket, deleting an owned one; idempotent.
    void_result close() override;
    option<input_channel*> input() const override;
    option<output_channel*> output() const override;
    // Closes the transport when the peer has closed (in order or by a reset), or when a
    // channel has given up on the connection and closed its socket. Bytes waiting are left
    // in place.
    void_result update() override;
    int poll_fd() const override;

    // How long a document may take to arrive whole (stream_input_channel); takes effect at open().
    void set_document_timeout(std::chrono::milliseconds timeout) { _document_timeout = timeout; }

    // Null once an owning transport has closed: the sign that a client link is dead.
    stream_socket* socket() const { return _socket.load(); }
    const socket_address& address() const { return _address; }

protected:
    // A client transport: owns `socket`, new and closed, which open() connects to `address`.
    stream_transport(stream_socket* socket, const socket_address& address);
    // Connects the client's closed socket to address(); a wrapper's socket is connected.
    [[nodiscard]] virtual void_result connect(stream_socket& socket);

private:
    socket_address _address;
    std::unique_ptr<stream_input_channel> _input;
    std::unique_ptr<stream_output_channel> _output;
    std::atomic<stream_socket*> _socket;
    bool _owns_socket;
    std::chrono::milliseconds _document_timeout = stream_input_channel::default_document_timeout;
};

} // namespace vantel
