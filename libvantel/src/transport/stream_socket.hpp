#pragma once
// One bus connection's socket over a stream descriptor, a TCP one (tcp/tcp_socket.hpp) or one
// at a gateway's local door (local/local_socket.hpp), which carries the same bytes; every
// failure is returned as a result. Addresses are always the TCP ones.

#include <vantel/option.hpp>
#include <vantel/result.hpp>
#include <vantel/socket_address.hpp>

#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vantel {

// Not thread-safe, with one exception the bus relies on: the descriptor is atomic, so one
// thread may read, write and close the socket while another tests is_open() and peeks.
class stream_socket {
public:
    // Flags of send() and recv(); every value but `peek` behaves as `none`. SIGPIPE is
    // never raised: a write to a closed connection returns a failure instead.
    enum comm_flags : uint32_t { none = 0, peek = 1 };

    stream_socket();
    // Adopts a connected descriptor and remembers `address` (the peer); puts it into
    // non-blocking mode and writes "Failed to setup socket!" to stderr if that fails.
    stream_socket(int fd, const option<socket_address>& address);
    virtual ~stream_socket();
    stream_socket(const stream_socket&) = delete;
    stream_socket& operator=(const stream_socket&) = delete;

    // The same, for a closed socket.
    void adopt(int fd, const option<socket_address>& address);
    // Closes the descriptor and forgets the remembered address; idempotent.
    void close();
    // Closes at once, discarding what waits to be sent: the peer sees the connection reset.
    void reset();
    // Non-blocking mode and TCP_NODELAY: bus documents are small and written back to back.
    [[nodiscard]] void_result setup_socket();
    bool is_open() const { return _fd.load() >= 0; }

    [[nodiscard]] result<bool> blocking() const;
    [[nodiscard]] void_result set_blocking(bool on);
    // On a listening socket: the caller owns the returned socket; it is non-blocking and
    // remembers the peer (dotted address, port in network byte order; "127.0.0.1" and 0 for
    // one at the local door). Code 11 when nobody is waiting.
    [[nodiscard]] result<stream_socket*> accept();
    // One system call each, without an open check. recv() succeeding with 0 bytes means
    // the peer has closed the connection.
    [[nodiscard]] result<uint32_t> send(const uint8_t* data, uint32_t length, comm_flags flags);
    [[nodiscard]] result<uint32_t> recv(uint8_t* buffer, uint32_t size, comm_flags flags);
    // One gathering send of `count` pieces; what send() does for one piece.
    [[nodiscard]] result<uint32_t> send_pieces(const iovec* pieces, int count);

    // The address given to bind/connect, or the peer of an accepted socket.
    const option<socket_address>& address() const { return _address; }
    // The descriptor, -1 when closed; for waiting on it and for options the bus does not
    // set. The socket keeps ownership: never close it through this.
    int fd() const { return _fd.load(); }

protected:
    std::atomic<int> _fd;
    option<socket_address> _address;
};

// The failure of the system call that just failed, from errno.
template <typename T>
result<T> system_failure() {
    const int error = errno;
    return result<T>(std::strerror(error), static_cast<uint32_t>(error));
}

template <typename T>
result<T> socket_not_open() {
    return result<T>("tcp_socket not open", 0);
}

} // namespace vantel
