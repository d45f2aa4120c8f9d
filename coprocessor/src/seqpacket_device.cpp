// The link over a Unix SEQPACKET socket, as the simulator offers it: one message each way.

#include "coprocessor/frame_device.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Private {

namespace {

// A simulator that stops answering must not freeze the caller.
constexpr time_t SocketTimeoutSeconds = 1;

int connect_seqpacket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    const timeval timeout{SocketTimeoutSeconds, 0};
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0
        || ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0
        || ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

bool peer_gone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

class seqpacket_device final : public frame_device {
public:
    seqpacket_device(std::string path, int fd) : _path(std::move(path)), _fd(fd) {}
    ~seqpacket_device() override {
        if (_fd >= 0) ::close(_fd);
    }

    bool exchange(const unsigned char* out, unsigned char* in, std::size_t n) override {
        // Still nobody there: fails as a send to the departed peer did.
        if (_fd < 0 && !reconnect()) return fail(EPIPE);
        drop_late_replies();
        // A signal of the calling program must not cost the exchange: its reply would
        // arrive late and a read-modify-write would build on a zero reply.
        ssize_t sent;
        do {
            sent = ::send(_fd, out, n, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) return fail_and_reconnect_if_gone(errno);
        if (static_cast<std::size_t>(sent) != n) return fail(EMSGSIZE);
        ssize_t received;
        do {
            received = ::recv(_fd, in, n, MSG_TRUNC);
        } while (received < 0 && errno == EINTR);
        if (received < 0) return fail_and_reconnect_if_gone(errno);
        if (received == 0) return fail_and_reconnect_if_gone(ECONNRESET);
        if (static_cast<std::size_t>(received) != n) return fail(EMSGSIZE);
        return true;
    }

private:
    // Keeps replies paired with frames: a reply to an exchange that timed out is dropped.
    void drop_late_replies() {
        unsigned char stale[1];
        while (::recv(_fd, stale, sizeof stale, MSG_DONTWAIT | MSG_TRUNC) > 0) {}
    }

    static bool fail(int error) {
        errno = error;
        return false;
    }

    // A simulator that went away may come back: the next exchange then reaches it on a new
    // connection. Connecting fails quietly while nobody listens.
    bool fail_and_reconnect_if_gone(int error) {
        if (peer_gone(error)) {
            ::close(_fd);
            _fd = -1;
            reconnect();
        }
        return fail(error);
    }

    bool reconnect() {
        _fd = connect_seqpacket(_path);
        return _fd >= 0;
    }

    std::string _path;
    int _fd;
};

} // namespace

std::unique_ptr<frame_device> open_seqpacket(const std::string& path) {
    const int fd = connect_seqpacket(path);
    if (fd < 0) return nullptr;
    return std::make_unique<seqpacket_device>(path, fd);
}

} // namespace Private
