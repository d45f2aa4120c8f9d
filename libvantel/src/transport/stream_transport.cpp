/*
 * Ties one socket to an input and an output channel, which are created by open() and destroyed by
 * close(). Both channels use the same socket pointer, and update() closes the transport once that
 * socket is closed or the input has ended with no document left to read.
 */
#include "transport/stream_transport.hpp"
#include "transport/would_block.hpp"

namespace vantel {

namespace {

socket_address remembered_address(const stream_socket* socket) {
    // A missing socket, or one that remembers no peer, gives a default address.
    if (socket == nullptr || !socket->address()) return socket_address();
    return socket->address().get();
}

} // namespace

stream_transport::stream_transport(stream_socket* socket, const socket_address& address)
    : _address(address), _socket(socket), _owns_socket(true) {}

stream_transport::stream_transport(stream_socket* socket, bool owns)
    : _address(remembered_address(socket)), _socket(socket), _owns_socket(owns) {}

stream_transport::~stream_transport() {
    close();
    _socket = nullptr;
}

// Reached when a wrapper is opened on a socket that is already closed: without a subclass there is
// no way to connect it again.
void_result stream_transport::connect(stream_socket&) { return void_result("stream_transport not connected", 0); }

void_result stream_transport::open() {
    stream_socket* socket = _socket.load();
    if (socket == nullptr) return void_result("tcp_transport has no socket", 0);
    if (!socket->is_open()) {
        void_result connected = connect(*socket);
        if (connected.failure()) {
            socket->close();
            return connected;
        }
    }
    (void)socket->set_blocking(false);
    _input.reset(new stream_input_channel(socket, _document_timeout));
    _output.reset(new stream_output_channel(socket));
    return true;
}

void_result stream_transport::close() {
    // The channels go first because they were given the raw socket pointer, which may be deleted
    // below.
    _input.reset();
    _output.reset();
    stream_socket* socket = _socket.load();
    if (socket == nullptr) return true;
    socket->close();
    if (_owns_socket) {
        // Cleared before the delete, so a later socket() gives null. A socket that is not owned is
        // closed too, but its pointer stays.
        _socket = nullptr;
        delete socket;
    }
    return true;
}

option<input_channel*> stream_transport::input() const {
    if (_input == nullptr || !_input->is_available()) return option<input_channel*>();
    return option<input_channel*>(_input.get());
}

option<output_channel*> stream_transport::output() const {
    if (_output == nullptr || !_output->is_available()) return option<output_channel*>();
    return option<output_channel*>(_output.get());
}

void_result stream_transport::update() {
    stream_socket* socket = _socket.load();
    if (socket == nullptr) return true;
    // The input channel marks an opened transport. Without this test, a client's socket that is
    // still waiting for open() would look dead and be deleted.
    bool opened = _input != nullptr;
    if (opened && !socket->is_open()) {
        (void)close();
        return true;
    }
    // The input channel saw the peer close, or the connection fail (a process killed with
    // unread data resets it); documents already taken from the socket are read first.
    if (opened && _input->ended() && !_input->holds_document()) (void)close();
    return true;
}

int stream_transport::poll_fd() const {
    stream_socket* socket = _socket.load();
    // Gives -1 both without a socket and with a closed one; poll() ignores such an entry.
    return socket == nullptr ? -1 : socket->fd();
}

} // namespace vantel
