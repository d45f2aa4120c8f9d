#pragma once
// Told by a stream_server about connections it accepts and connections that have gone.
// Called on the thread that spins the server.

namespace vantel {

class stream_socket;

class stream_server_listener {
public:
    // `socket` is open, non-blocking and remembers the peer; the server keeps owning it.
    virtual void server_connection(stream_socket* socket) = 0;
    // `socket` is still valid during the call and deleted right after it: release
    // everything attached to it here.
    virtual void server_disconnection(stream_socket* socket) = 0;

protected:
    // Listeners are never deleted through this interface.
    ~stream_server_listener() = default;
};

} // namespace vantel
