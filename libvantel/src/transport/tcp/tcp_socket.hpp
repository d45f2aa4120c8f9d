#pragma once
// One bus connection's socket, with every failure returned as a result: IPv4 TCP, or, to a
// gateway on this machine, the gateway's local socket (local_socket.hpp), which carries the
// same bytes. Addresses are always the TCP ones.

#include <vantel/option.hpp>
#include <vantel/result.hpp>
#include <vantel/socket_address.hpp>

#include <netinet/in.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

namespace vantel {

// Resolves `address` to an IPv4 socket address (port in network byte order): "" is every
// local address, a dotted address is used as is, anything else goes to the host resolver.
// Empty when the name cannot be resolved.
option<sockaddr_in> resolve(const socket_address& address);

// Not thread-safe, with one exception the bus relies on: the descriptor is atomic, so one
// thread may read, write and close the socket while another tests is_open() and peeks.
class tcp_socket {
public:
    // Flags of send() and recv(); every value but `peek` behaves as `none`. SIGPIPE is
    // never raised: a write to a closed connection returns a failure instead.
    enum comm_flags : uint32_t { none = 0, peek = 1 };

    tcp_socket();
    // Adopts a connected descriptor and remembers `address` (the peer); puts it into
    // non-blocking mode and writes "Failed to setup socket!" to stderr if that fails.
    tcp_socket(int fd, const option<socket_address>& address);
    ~tcp_socket();
    tcp_socket(const tcp_socket&) = delete;
    tcp_socket& operator=(const tcp_socket&) = delete;

    // A new non-blocking IPv4 stream socket.
    [[nodiscard]] void_result open();
    // Closes the descriptor and forgets the remembered address; idempotent.
    void close();
    // Closes at once, discarding what waits to be sent: the peer sees the connection reset.
    void reset();
    // Non-blocking mode and TCP_NODELAY: bus documents are small and written back to back.
    [[nodiscard]] void_result setup_socket();
    bool is_open() const { return _fd.load() >= 0; }

    [[nodiscard]] result<bool> blocking() const;
    [[nodiscard]] void_result set_blocking(bool on);
    // Sets SO_REUSEADDR, then binds; remembers `address` on success.
    [[nodiscard]] void_result bind(const socket_address& address);
    [[nodiscard]] void_result listen(unsigned backlog);
    // The caller owns the returned socket; it is non-blocking and remembers the peer
    // (dotted address, port in network byte order; "127.0.0.1" and 0 for one at the local
    // door). Code 11 when nobody is waiting.
    [[nodiscard]] result<tcp_socket*> accept();
    // Waits for the handshake even on a non-blocking socket, then restores the mode. A
    // gateway at 127.0.0.1 is reached at its local door when it has one.
    [[nodiscard]] void_result connect(const socket_address& address);
    // Starts a connect that never waits (the socket must be non-blocking); a refusal the
    // system reports at once is a failure. connect_done() then tells how it went. A local
    // door is used as connect() does; that connect is done at once.
    [[nodiscard]] void_result start_connect(const socket_address& address);
    // True once the handshake is done (the address is then remembered), false while it is
    // still going on, the failure when the connect failed.
    [[nodiscard]] result<bool> connect_done();
    // One system call each, without an open check. recv() succeeding with 0 bytes means
    // the peer has closed the connection.
    [[nodiscard]] result<uint32_t> send(const uint8_t* data, uint32_t length, comm_flags flags);
    [[nodiscard]] result<uint32_t> recv(uint8_t* buffer, uint32_t size, comm_flags flags);
    // One gathering send of `count` pieces; what send() does for one piece.
    [[nodiscard]] result<uint32_t> send_pieces(const iovec* pieces, int count);
    // The local port in network byte order; empty when not open.
    option<uint16_t> port() const;

    // The address given to bind/connect, or the peer of an accepted socket.
    const option<socket_address>& address() const { return _address; }
    // The descriptor, -1 when closed; for waiting on it and for options the bus does not
    // set. The socket keeps ownership: never close it through this.
    int fd() const { return _fd.load(); }

private:
    // Swaps the descriptor for one connected to the local door of the gateway at `address`
    // (resolved to `resolved`), in the same blocking mode; false when there is none.
    bool connect_locally(const socket_address& address, const sockaddr_in& resolved);

    std::atomic<int> _fd;
    option<socket_address> _address;
    // The address of a connect that start_connect() began.
    option<socket_address> _connecting;
};

} // namespace vantel
